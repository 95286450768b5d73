#include "core/transfer/transfer_engine_impl.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "core/http/header_map.h"
#include "core/logging/log.h"
#include "core/transfer/host_callbacks.h"
#include "core/transfer/transfer_responder.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "core/utils/wait_for.h"

namespace corvane::transfer {
namespace {

constexpr const char* kLogModule = "transfer";

std::uint32_t toCorvaneVerb(http::Method method) {
    switch (method) {
        case http::Method::GET:
            return kVerbGet;
        case http::Method::POST:
            return kVerbPost;
    }
    CORVANE_SLOG(error, "Unrecognized HTTP verb " << method);
    return kVerbGet;
}

std::string textOrEmpty(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// Decrements the count of send calls in progress however `send` ends.
class SendCallScope {
public:
    explicit SendCallScope(std::atomic<std::uint32_t>& calls) noexcept : calls_(calls) { ++calls_; }
    ~SendCallScope() { --calls_; }
    SendCallScope(const SendCallScope&) = delete;
    SendCallScope& operator=(const SendCallScope&) = delete;

private:
    std::atomic<std::uint32_t>& calls_;
};

}  // namespace

TransferEngineImpl::TransferEngineImpl(std::uint64_t session) : session_(session) {
    CORVANE_LOG(trace, "In TransferEngineImpl");
}

TransferEngineImpl::~TransferEngineImpl() {
    CORVANE_LOG(trace, "In ~TransferEngineImpl");
    if (const DeleteSessionCallback deleteSession = hostCallbacks().deleteSession.load()) {
        deleteSession(session_);
    } else {
        CORVANE_LOG(warn, "http delete session callback not set");
    }
    // The host makes no more calls for this session: the requests it left open go without a word to anyone.
    exceptionSafeWrapper([] { HostRequestTable::instance().removeOrphans(); });
}

std::error_code TransferEngineImpl::send(http::Method method, std::string url,
                                         std::shared_ptr<TransferResponder> responder, std::uint32_t* requestId) {
    const SendCallScope scope(activeSendCalls_);
    if (!enabled_) return CorvaneHttpError::offline;
    const SendRequestCallback sendRequest = hostCallbacks().sendRequest.load();
    if (sendRequest == nullptr) {
        throw makeError(CorvaneError::http_callback_not_set, "http send request callback not set");
    }

    // In flight before the host sees it: the host may call for the request, and even complete it, from any
    // thread before its send-request callback returns.
    auto context =
        std::make_shared<HostRequestContext>(HostRequestContext{weak_from_this(), session_, std::move(responder)});
    auto& table = HostRequestTable::instance();
    void* const key = table.insert(std::move(context));

    std::uint32_t id = 0;
    const int code = sendRequest(session_, toCorvaneVerb(method), url.c_str(), kSendMode, key, &id);
    if (requestId != nullptr) *requestId = id;
    const std::error_code result{code, corvaneHttpErrorCategory()};
    if (code != 0) {
        // The host never uses the context of a request it refused.
        table.remove(key);
        reportError(result, "failed to send request");
    }
    return result;
}

std::error_code TransferEngineImpl::cancel(std::uint32_t requestId) {
    const CancelRequestCallback cancelRequest = hostCallbacks().cancelRequest.load();
    if (cancelRequest == nullptr) {
        throw makeError(CorvaneError::http_callback_not_set, "http cancel request callback not set");
    }
    return {cancelRequest(session_, requestId), corvaneHttpErrorCategory()};
}

void TransferEngineImpl::setOnline() {
    enabled_ = true;
}

void TransferEngineImpl::setOffline() {
    enabled_ = false;
    waitFor([this] { return activeSendCalls_ == 0; }, "active send calls", std::chrono::milliseconds(1), kNoTimeLimit);
}

void TransferEngineImpl::setErrorHandler(ErrorHandler handler) {
    const std::lock_guard lock(errorHandlerMutex_);
    errorHandler_ = std::move(handler);
}

void TransferEngineImpl::reportError(const std::error_code& error, const std::string& message) {
    ErrorHandler handler;
    {
        const std::lock_guard lock(errorHandlerMutex_);
        handler = errorHandler_;
    }
    if (handler) handler(error, message);
}

std::shared_ptr<HostRequestContext> TransferEngineImpl::validateContext(std::uint64_t session, void* context) {
    if (context == nullptr) {
        CORVANE_LOG(error, "No context!");
        return nullptr;
    }
    auto request = HostRequestTable::instance().find(context);
    if (!request) {
        CORVANE_LOG(error, "Context not in flight: %p", context);
        return nullptr;
    }
    if (request->engine.expired()) {
        CORVANE_LOG(error, "No TransferEngineImpl in context");
        return nullptr;
    }
    if (request->session != session) {
        CORVANE_LOG(error, "Mismatch in session");
        return nullptr;
    }
    return request;
}

template <typename Call>
void TransferEngineImpl::withContext(const char* operation, std::uint64_t session, void* context,
                                     Call&& call) noexcept {
    try {
        if (const auto request = validateContext(session, context)) std::forward<Call>(call)(*request);
    } catch (...) {
        CORVANE_LOG(error, "Unexpected Exception in Responder::%s", operation);
    }
}

void TransferEngineImpl::requestHeadersHandler(std::uint64_t session, char* buffer, std::uint32_t capacity,
                                               std::uint32_t* count, void* context) noexcept {
    withContext("onAddHeaders", session, context, [&](HostRequestContext& request) {
        if (count == nullptr || (buffer == nullptr && capacity != 0)) {
            CORVANE_LOG(error, "Ignoring request headers pull without a buffer or count");
            return;
        }
        http::HeaderMap headers;
        request.responder->onAddHeaders(headers);
        *count = 0;
        if (headers.size() > capacity) return;
        std::uint32_t written = 0;
        for (const auto& [name, value] : headers) {
            // Headers too long for their field are left out; the rest still go.
            if (name.size() >= kHeaderNameSize || value.size() >= kHeaderValueSize) continue;
            char* slot = buffer + static_cast<std::size_t>(written) * kHeaderSlotSize;
            std::memcpy(slot, name.c_str(), name.size() + 1);
            std::memcpy(slot + kHeaderValueOffset, value.c_str(), value.size() + 1);
            ++written;
        }
        *count = written;
    });
}

void TransferEngineImpl::requestBodyLengthHandler(std::uint64_t session, std::uint64_t* length,
                                                  void* context) noexcept {
    withContext("onRequestBodyContentLength", session, context, [&](HostRequestContext& request) {
        if (length == nullptr) {
            CORVANE_LOG(error, "Ignoring request body length pull without a length");
            return;
        }
        request.responder->onRequestBodyContentLength(length);
    });
}

void TransferEngineImpl::requestBodyHandler(std::uint64_t session, std::uint64_t offset, void* buffer,
                                            std::uint64_t* written, std::uint64_t capacity, void* context) noexcept {
    withContext("onRequestBody", session, context, [&](HostRequestContext& request) {
        if (written == nullptr || (buffer == nullptr && capacity != 0)) {
            CORVANE_LOG(error, "Ignoring request body pull without a buffer or written count");
            return;
        }
        request.responder->onRequestBody(offset, buffer, written, capacity);
    });
}

void TransferEngineImpl::responseStatusHandler(std::uint64_t session, const char* statusLine, std::uint32_t status,
                                               const char* reason, void* context) noexcept {
    withContext("onStatusLine", session, context, [&](HostRequestContext& request) {
        request.responder->onStatusLine(textOrEmpty(statusLine), http::Status{static_cast<int>(status)},
                                        textOrEmpty(reason));
    });
}

void TransferEngineImpl::responseHeadersHandler(std::uint64_t session, const char** headers, std::uint32_t count,
                                                void* context) noexcept {
    withContext("onResponseHeaders", session, context, [&](HostRequestContext& request) {
        if (headers == nullptr && count != 0) {
            CORVANE_LOG(error, "Ignoring response headers without a header list");
            return;
        }
        http::HeaderMap map;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A name given twice, in any case, keeps its first value.
            map.try_emplace(textOrEmpty(headers[2 * std::size_t{i}]), textOrEmpty(headers[2 * std::size_t{i} + 1]));
        }
        request.responder->onResponseHeaders(map);
    });
}

void TransferEngineImpl::responseBodyHandler(std::uint64_t session, std::uint64_t offset, const char* data,
                                             std::uint64_t size, void* context) noexcept {
    withContext("onResponseBody", session, context, [&](HostRequestContext& request) {
        if (data == nullptr && size != 0) {
            CORVANE_LOG(error, "Ignoring response body chunk without data");
            return;
        }
        request.responder->onResponseBody(offset, data, size);
    });
}

void TransferEngineImpl::completionHandler(std::uint64_t session, int code, const char* message,
                                           void* context) noexcept {
    withContext("onCompletion", session, context, [&](HostRequestContext& request) {
        try {
            if (code == 0) {
                request.responder->onCompletion();
            } else if (code == static_cast<int>(CorvaneHttpError::cancelled)) {
                request.responder->onCancellation();
            } else {
                const std::error_code error{code, corvaneHttpErrorCategory()};
                const std::string text = textOrEmpty(message);
                request.responder->onError(error, text);
                if (const auto engine = request.engine.lock()) engine->reportError(error, text);
            }
        } catch (...) {
            // The request has ended for the host all the same.
            HostRequestTable::instance().remove(context);
            throw;
        }
        HostRequestTable::instance().remove(context);
    });
}

}  // namespace corvane::transfer
