#pragma once

#include <memory>
#include <mutex>

#include "core/http/request.h"
#include "core/http/responder.h"
#include "core/http/response.h"
#include "core/transfer/request_context.h"

namespace corvane::transfer {

// The sender's hold on one request: the request, the responder that collects its answer, the context of the
// request once started, and a place where the responder's closures leave the answer. Dropping or cancelling the
// handle abandons the request; either is safe at any time, also from inside one of the request's own callbacks.
//
// The responder's closures reach the handle through a plain pointer, never a shared one: its destruction waits
// for every callback running on another thread, so the handle outlives each callback, and once the owner's last
// reference is gone nothing reaches the owner. A closure holding it strongly would make that closure's thread
// the one to destroy it, after the owner had let go, with the answer delivered meanwhile.
class RequestHandle {
public:
    explicit RequestHandle(http::Request request);
    // Cancels the request, waits until none of its callbacks runs on another thread, then lets the responder go.
    ~RequestHandle();
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;

    const http::Request& request() const noexcept { return request_; }

    // Takes the responder; one given before is destroyed.
    void setResponder(std::unique_ptr<http::Responder> responder);
    http::Responder* responder() const noexcept { return responder_.get(); }

    // Keeps the context of the started request.
    void setContext(std::shared_ptr<RequestContext> context);

    // Abandons the request; nothing once it has ended.
    void cancel();
    // Waits until the request has ended (at once when it was never started), then gives a copy of the answer.
    http::Response get();

    // Where the responder's closures leave the answer, on whatever thread completes the request.
    void setResponse(http::Response response);
    http::Response response() const;

private:
    const http::Request request_;
    mutable std::mutex responseMutex_;
    http::Response response_{0};
    std::shared_ptr<RequestContext> context_;
    std::unique_ptr<http::Responder> responder_;
};

}  // namespace corvane::transfer
