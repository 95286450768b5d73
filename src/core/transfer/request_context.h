#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/http/responder.h"
#include "core/transfer/transfer_request.h"

namespace corvane::transfer {

// The owner's view of one request in flight, shared by its handle and, weakly, by the callbacks that carry the
// host's reports to the responder. Each such callback runs the responder inside a window of this request;
// stopping the request closes the door to new windows and waits for those open on other threads, so that once a
// handle has let go nothing of its responder runs any more.
class RequestContext {
public:
    explicit RequestContext(std::shared_ptr<TransferRequest> request);
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    TransferRequest& request() const noexcept { return *request_; }

    // Abandons a request that has not ended: cancels the transfer, stops, and ends the request for the owner.
    void cancel();
    // No window opens from now on; returns once only windows of the calling thread remain open, so that a
    // request may be stopped from inside one of its own callbacks.
    void stop();
    // Blocks until the request has ended for the owner, without a time limit.
    void waitForCompletion();
    // The request has ended for the owner: wakes every waiter.
    void finish();

    // A callback's permission to run the responder, held while it runs.
    class Window {
    public:
        ~Window();
        Window(const Window&) = delete;
        Window& operator=(const Window&) = delete;
        explicit operator bool() const noexcept { return entered_; }

    private:
        friend class RequestContext;
        Window(RequestContext& context, bool entered) noexcept : context_(context), entered_(entered) {}
        RequestContext& context_;
        const bool entered_;
    };
    // Opens a window unless the request is stopping.
    Window acquire();

    // Takes the responder of a handle that lets go and stops the request. The responder is destroyed at once
    // when no window is open, otherwise when the last one closes: a responder outlives each of its operations,
    // also one that drops the handle.
    void retire(std::unique_ptr<http::Responder> responder);

private:
    void leave();

    const std::shared_ptr<TransferRequest> request_;

    std::mutex doneMutex_;
    bool done_ = false;
    std::condition_variable doneCondition_;

    std::mutex callbackMutex_;
    std::uint32_t activeCallbacks_ = 0;
    // The open windows of this request by thread, so that a thread waits for every window but its own.
    std::map<std::thread::id, std::uint32_t> threadCallbacks_;
    bool stopping_ = false;
    std::unique_ptr<http::Responder> retired_;
    std::condition_variable callbackCondition_;
};

}  // namespace corvane::transfer
