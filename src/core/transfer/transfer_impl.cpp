#include "core/transfer/transfer_impl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include "core/logging/log.h"
#include "core/transfer/transfer_engine.h"
#include "core/types/error.h"

namespace corvane::transfer {
namespace {

constexpr const char* kLogModule = "transfer";

std::int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// One data call of the host, counted while it runs. A window does not open once the request has completed; the
// call then has no effect.
class TransferImpl::CallbackWindow {
public:
    explicit CallbackWindow(TransferImpl& transfer) : transfer_(transfer), entered_(transfer.enterCallback()) {}
    ~CallbackWindow() {
        if (entered_) transfer_.leaveCallback();
    }
    CallbackWindow(const CallbackWindow&) = delete;
    CallbackWindow& operator=(const CallbackWindow&) = delete;

    explicit operator bool() const noexcept { return entered_; }

private:
    TransferImpl& transfer_;
    const bool entered_;
};

TransferImpl::TransferImpl(http::Request request, const std::shared_ptr<TransferEngine>& engine)
    : engine_(engine), request_(std::move(request)) {}

void TransferImpl::setCompletionCallback(CompletionCallback callback) {
    completionCallback_ = std::move(callback);
}
void TransferImpl::setStatusCallback(StatusCallback callback) {
    statusCallback_ = std::move(callback);
}
void TransferImpl::setErrorCallback(ErrorCallback callback) {
    errorCallback_ = std::move(callback);
}
void TransferImpl::setCancelCallback(CancelCallback callback) {
    cancelCallback_ = std::move(callback);
}
void TransferImpl::setHeadersCallback(HeadersCallback callback) {
    headersCallback_ = std::move(callback);
}
void TransferImpl::setBodyCallback(BodyCallback callback) {
    bodyCallback_ = std::move(callback);
}

bool TransferImpl::perform(std::error_code& error) {
    bool scheduled = false;
    if (const auto engine = engine_.lock()) {
        std::uint32_t id = 0;
        error = engine->send(request_.method, request_.url, shared_from_this(), &id);
        requestId_ = id;
        scheduled = id != 0 && !error;
        // Taken without an id, the request can be neither told apart nor cancelled: it has failed, and its owner
        // must not mistake the empty code for a delivery.
        if (id == 0 && !error) error = CorvaneHttpError::unknown;
    } else {
        error = CorvaneHttpError::unknown;
    }
    CORVANE_SLOG(info, "Perform request=" << requestId_ << " scheduled=" << (scheduled ? 1 : 0));
    const std::lock_guard lock(scheduleMutex_);
    scheduled_ = scheduled;
    return scheduled;
}

void TransferImpl::fail(const std::error_code& error) {
    onError(error, {});
}

void TransferImpl::cancel() {
    CORVANE_LOG_SCOPE(info, "Cancelling request=" << requestId_);
    try {
        if (isCompleted()) return;
        {
            const std::lock_guard lock(cancelMutex_);
            if (cancelRequested_) return;
            cancelRequested_ = true;
        }
        bool scheduled = false;
        {
            const std::lock_guard lock(scheduleMutex_);
            scheduled = scheduled_;
        }
        if (!scheduled) {
            // The host never took the request: there is nobody to ask.
            onCancellation();
            return;
        }
        const auto engine = engine_.lock();
        if (!engine) return;
        const std::error_code rc = engine->cancel(requestId_);
        CORVANE_SLOG(info, "Cancellation returned rc=" << rc << " request=" << requestId_);
        switch (static_cast<CorvaneHttpError>(rc.value())) {
            case CorvaneHttpError::cancel_ignored:
                // The host completes the request itself.
                break;
            case CorvaneHttpError::invalid_input:
                if (!isCompleted()) {
                    CORVANE_SLOG(warn,
                                 "Cancellation rejected; no completion callback received; request=" << requestId_);
                    onCancellation();
                }
                break;
            default:
                onCancellation();
                break;
        }
    } catch (const std::exception& e) {
        CORVANE_SLOG(error, "Unexpected exception " << e.what() << "; request=" << requestId_);
    } catch (...) {
        CORVANE_SLOG(error, "Unexpected exception; request=" << requestId_);
    }
}

bool TransferImpl::isCompleted() {
    const std::lock_guard lock(completionMutex_);
    return completed_;
}

bool TransferImpl::setCompleted(bool isCancellation) {
    bool deferred = false;
    {
        const std::lock_guard lock(completionMutex_);
        if (completed_) return false;
        completed_ = true;
        if (outstandingCallbacks_ != 0) {
            deferred = true;
            deferredCancellation_ = isCancellation;
        }
    }
    if (deferred) {
        CORVANE_SLOG(warn,
                     "Deferring completion due to outstanding callbacks; isCancellation=" << (isCancellation ? 1 : 0));
    }
    return !(deferred && isCancellation);
}

bool TransferImpl::enterCallback() {
    const std::lock_guard lock(completionMutex_);
    if (completed_) return false;
    ++outstandingCallbacks_;
    return true;
}

void TransferImpl::leaveCallback() {
    {
        const std::lock_guard lock(completionMutex_);
        if (--outstandingCallbacks_ != 0 || !deferredCancellation_) return;
        deferredCancellation_ = false;
    }
    try {
        performCancel();
    } catch (const std::exception& e) {
        CORVANE_SLOG(error, "Unexpected exception " << e.what() << "; request=" << requestId_);
    } catch (...) {
        CORVANE_SLOG(error, "Unexpected exception; request=" << requestId_);
    }
}

void TransferImpl::performCancel() {
    CORVANE_LOG_SCOPE(info, "Cancel callback; request=" << requestId_);
    if (cancelCallback_) cancelCallback_();
}

std::uint32_t TransferImpl::currentStatus() {
    const std::lock_guard lock(statusMutex_);
    return status_;
}

std::string TransferImpl::currentReason() {
    const std::lock_guard lock(reasonMutex_);
    return reason_;
}

std::int64_t TransferImpl::latencyMicroseconds() const {
    const std::int64_t start = latencyStart_;
    return start == 0 ? 0 : (monotonicNanoseconds() - start) / 1000;
}

void TransferImpl::doLogMessage(const char* what) {
    CORVANE_SLOG(info, "Request " << what << ". url=" << request_.url
                                  << ", status=" << http::Status{static_cast<int>(currentStatus())}
                                  << ", reason=" << currentReason() << ", verb=" << request_.method
                                  << ", latency=" << latencyMicroseconds() << " microseconds");
}

TransferResponse TransferImpl::makeResponse(std::error_code error, std::uint32_t status) {
    TransferResponse record;
    record.status = status;
    record.reason = currentReason();
    {
        const std::lock_guard lock(bodyMutex_);
        record.body = responseData_.readAll();
    }
    record.bodyLength = record.body.size();
    {
        const std::lock_guard lock(headersMutex_);
        record.headers = responseHeaders_;
    }
    record.error = error;
    return record;
}

void TransferImpl::onCompletion() {
    doLogMessage("completed sucessfully");
    try {
        const TransferResponse record = makeResponse({}, currentStatus());
        if (setCompleted(false)) {
            CORVANE_SLOG(debug, "Normal-completion accepted; request=" << requestId_);
            if (completionCallback_) completionCallback_(record);
        } else {
            CORVANE_SLOG(info, "Normal-completion rejected; already completed; request=" << requestId_);
        }
    } catch (const std::exception& e) {
        CORVANE_SLOG(error, "Unexpected exception " << e.what() << "; request=" << requestId_);
    } catch (...) {
        CORVANE_SLOG(error, "Unexpected exception; request=" << requestId_);
    }
}

void TransferImpl::onCancellation() {
    doLogMessage("is cancelled");
    if (setCompleted(true)) {
        CORVANE_SLOG(debug, "Cancel-completion accepted; request=" << requestId_);
        performCancel();
    } else {
        CORVANE_SLOG(info,
                     "Cancel-completion rejected; callbacks in progress or already completed; request=" << requestId_);
    }
}

void TransferImpl::onError(std::error_code error, std::string message) {
    doLogMessage("completed with error");
    CORVANE_LOG_SCOPE(info,
                      "Error-completion errorCode=" << error << " errorMsg=" << message << " request=" << requestId_);
    try {
        if (isCompleted()) return;
        TransferResponse record = makeResponse(error, 0);
        record.errorMessage = std::move(message);
        onErrorCompleted(record);
    } catch (const std::exception& e) {
        CORVANE_SLOG(error, "Unexpected exception " << e.what() << "; request=" << requestId_);
    } catch (...) {
        CORVANE_SLOG(error, "Unexpected exception; request=" << requestId_);
    }
}

void TransferImpl::onErrorCompleted(const TransferResponse& record) {
    try {
        CORVANE_LOG_SCOPE(trace, "Error-completion request=" << requestId_);
        if (setCompleted(false)) {
            CORVANE_SLOG(debug, "Error-completion accepted request=" << requestId_);
            if (errorCallback_) errorCallback_(record);
        } else {
            CORVANE_SLOG(info, "Error-completion rejected; already completed request=" << requestId_);
        }
    } catch (const std::exception& e) {
        CORVANE_SLOG(error, "Unexpected exception " << e.what() << " request=" << requestId_);
    } catch (...) {
        CORVANE_SLOG(error, "Unexpected exception request=" << requestId_);
    }
}

void TransferImpl::onAddHeaders(http::HeaderMap& headers) {
    // The first pull starts the latency clock, whether or not the request is still open.
    std::int64_t unset = 0;
    latencyStart_.compare_exchange_strong(unset, monotonicNanoseconds());
    const CallbackWindow window(*this);
    if (!window) return;
    headers = request_.headers;
}

void TransferImpl::onRequestBodyContentLength(std::uint64_t* length) {
    const CallbackWindow window(*this);
    if (!window) return;
    *length = request_.body.size();
}

void TransferImpl::onRequestBody(std::uint64_t offset, void* buffer, std::uint64_t* written, std::uint64_t capacity) {
    const CallbackWindow window(*this);
    if (!window) return;
    const std::uint64_t size = request_.body.size();
    // A host that asks for nothing may pass no buffer at all.
    if (offset >= size || capacity == 0) {
        *written = 0;
        return;
    }
    const std::uint64_t count = std::min(size - offset, capacity);
    std::memcpy(buffer, request_.body.data() + offset, count);
    *written = count;
}

void TransferImpl::onStatusLine(std::string statusLine, http::Status status, std::string reason) {
    const CallbackWindow window(*this);
    if (!window) return;
    {
        const std::lock_guard lock(statusMutex_);
        status_ = static_cast<std::uint32_t>(status);
    }
    {
        const std::lock_guard lock(reasonMutex_);
        reason_ = reason;
    }
    if (statusCallback_) statusCallback_(std::move(statusLine), status, std::move(reason));
}

void TransferImpl::onResponseHeaders(const http::HeaderMap& headers) {
    const CallbackWindow window(*this);
    if (!window) return;
    {
        const std::lock_guard lock(headersMutex_);
        responseHeaders_ = headers;
    }
    // A completion accepted meanwhile ends the delivery of headers and body.
    if (headersCallback_ && !isCompleted()) headersCallback_(headers);
}

void TransferImpl::onResponseBody(std::uint64_t offset, const char* data, std::uint64_t size) {
    const CallbackWindow window(*this);
    if (!window || size == 0) return;
    const std::lock_guard lock(bodyMutex_);
    responseData_.push(offset, std::string(data, static_cast<std::size_t>(size)));
    if (!bodyCallback_) return;
    while (!isCompleted()) {
        const std::uint64_t position = responseData_.nextPosition();
        const std::string chunk = responseData_.pop();
        if (chunk.empty()) break;
        bodyCallback_(position, chunk);
    }
}

}  // namespace corvane::transfer
