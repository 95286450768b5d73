#include "handler_entry_points.h"

#include "core/transfer/host_callbacks.h"
#include "core/transfer/transfer_engine_impl.h"

namespace corvane::test {

HostEntryPoints handlerEntryPoints() {
    using transfer::hostCallbacks;
    using transfer::TransferEngineImpl;
    return {
        [](corvane_http_NewSessionCallback callback) {
            hostCallbacks().newSession = callback;
            return 0;
        },
        [](corvane_http_DeleteSessionCallback callback) {
            hostCallbacks().deleteSession = callback;
            return 0;
        },
        [](corvane_http_SendRequestCallback callback) {
            hostCallbacks().sendRequest = callback;
            return 0;
        },
        [](corvane_http_CancelRequestCallback callback) {
            hostCallbacks().cancelRequest = callback;
            return 0;
        },
        [](uint64_t session, char* buffer, uint32_t capacity, uint32_t* count, void* context) {
            TransferEngineImpl::requestHeadersHandler(session, buffer, capacity, count, context);
            return 0;
        },
        [](uint64_t session, uint64_t* length, void* context) {
            TransferEngineImpl::requestBodyLengthHandler(session, length, context);
            return 0;
        },
        [](uint64_t session, uint64_t offset, void* buffer, uint64_t* written, uint64_t capacity, void* context) {
            TransferEngineImpl::requestBodyHandler(session, offset, buffer, written, capacity, context);
            return 0;
        },
        [](uint64_t session, const char* statusLine, uint32_t status, const char* reason, void* context) {
            TransferEngineImpl::responseStatusHandler(session, statusLine, status, reason, context);
            return 0;
        },
        [](uint64_t session, const char** headers, uint32_t count, void* context) {
            TransferEngineImpl::responseHeadersHandler(session, headers, count, context);
            return 0;
        },
        [](uint64_t session, uint64_t offset, const char* data, uint64_t size, void* context) {
            TransferEngineImpl::responseBodyHandler(session, offset, data, size, context);
            return 0;
        },
        [](uint64_t session, int code, const char* message, void* context) {
            TransferEngineImpl::completionHandler(session, code, message, context);
            return 0;
        },
    };
}

}  // namespace corvane::test
