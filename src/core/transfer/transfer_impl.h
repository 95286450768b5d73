#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "core/http/header_map.h"
#include "core/http/request.h"
#include "core/transfer/transfer_request.h"
#include "core/transfer/transfer_responder.h"
#include "core/transfer/transfer_response_data.h"

namespace corvane::transfer {

class TransferEngine;

// Carries one request from `perform` to its single end. Its owner drives it as a TransferRequest; the host's
// calls for it arrive as a TransferResponder. Whatever mix of success, error and cancellation arrives, from the
// host or from the owner, at most one of the completion, error and cancel callbacks runs. The host's data calls
// run in counted windows: an ordinary or error completion is accepted even while windows are open, but a
// cancellation that meets open windows is held back until the last of them closes. Body chunks reach the body
// callback in position order, however the host reports them.
//
// A body callback runs under the body lock and must not end its own request.
class TransferImpl final : public TransferRequest,
                           public TransferResponder,
                           public std::enable_shared_from_this<TransferImpl> {
public:
    // Keeps only a weak reference to the engine: a request does not keep the host session open.
    TransferImpl(http::Request request, const std::shared_ptr<TransferEngine>& engine);
    TransferImpl(const TransferImpl&) = delete;
    TransferImpl& operator=(const TransferImpl&) = delete;

    // The owner's side.
    void cancel() override;
    bool perform(std::error_code& error) override;
    void fail(const std::error_code& error) override;
    void setCompletionCallback(CompletionCallback callback) override;
    void setStatusCallback(StatusCallback callback) override;
    void setErrorCallback(ErrorCallback callback) override;
    void setCancelCallback(CancelCallback callback) override;
    void setHeadersCallback(HeadersCallback callback) override;
    void setBodyCallback(BodyCallback callback) override;

    // The host's side.
    void onCompletion() override;
    void onCancellation() override;
    void onError(std::error_code error, std::string message) override;
    void onAddHeaders(http::HeaderMap& headers) override;
    void onRequestBodyContentLength(std::uint64_t* length) override;
    void onRequestBody(std::uint64_t offset, void* buffer, std::uint64_t* written, std::uint64_t capacity) override;
    void onStatusLine(std::string statusLine, http::Status status, std::string reason) override;
    void onResponseHeaders(const http::HeaderMap& headers) override;
    void onResponseBody(std::uint64_t offset, const char* data, std::uint64_t size) override;

    // The host's id of the request; 0 until `perform` has handed it over.
    std::uint32_t requestId() const noexcept { return requestId_; }

private:
    class CallbackWindow;

    bool setCompleted(bool isCancellation);
    bool isCompleted();
    bool enterCallback();
    void leaveCallback();
    void performCancel();
    void onErrorCompleted(const TransferResponse& record);
    TransferResponse makeResponse(std::error_code error, std::uint32_t status);
    void doLogMessage(const char* what);
    std::int64_t latencyMicroseconds() const;
    std::uint32_t currentStatus();
    std::string currentReason();

    const std::weak_ptr<TransferEngine> engine_;
    std::atomic<std::uint32_t> requestId_{0};
    const http::Request request_;

    std::mutex cancelMutex_;
    bool cancelRequested_ = false;

    std::mutex scheduleMutex_;
    bool scheduled_ = false;

    std::mutex completionMutex_;
    bool completed_ = false;
    std::uint32_t outstandingCallbacks_ = 0;
    bool deferredCancellation_ = false;

    std::mutex statusMutex_;
    std::uint32_t status_ = 0;

    std::mutex reasonMutex_;
    std::string reason_;

    std::mutex headersMutex_;
    http::HeaderMap responseHeaders_;

    std::mutex bodyMutex_;
    TransferResponseData responseData_;

    // Installed before `perform` and never changed afterwards, so the host's threads read them without a lock.
    CompletionCallback completionCallback_;
    ErrorCallback errorCallback_;
    CancelCallback cancelCallback_;
    StatusCallback statusCallback_;
    HeadersCallback headersCallback_;
    BodyCallback bodyCallback_;

    // Nanoseconds of the monotonic clock at the first header pull; 0 before it.
    std::atomic<std::int64_t> latencyStart_{0};
};

}  // namespace corvane::transfer
