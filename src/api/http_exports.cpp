// The host's side of the HTTP exchange: the four callback setters and the seven entry points. None of them needs
// the session. The setters fill the process-wide callback slots; each entry point finds its request through the
// context that the host passes back, so no engine has to be looked up here.
#include <type_traits>

#include "core/logging/log.h"
#include "core/transfer/host_callbacks.h"
#include "core/transfer/transfer_engine_impl.h"
#include "core/utils/exception_guard.h"
#include "corvane/corvane.h"

namespace {

constexpr const char* kLogModule = "api";

using corvane::exceptionToCorvaneError;
using corvane::transfer::hostCallbacks;
using corvane::transfer::TransferEngineImpl;
namespace transfer = corvane::transfer;

// The setters hand the host's function pointers to the slots without a cast, so the public types
// and the engine's must be identical. A parameter changed on one side only stops the build here.
static_assert(std::is_same_v<corvane_http_NewSessionCallback, transfer::NewSessionCallback>);
static_assert(std::is_same_v<corvane_http_DeleteSessionCallback, transfer::DeleteSessionCallback>);
static_assert(std::is_same_v<corvane_http_SendRequestCallback, transfer::SendRequestCallback>);
static_assert(std::is_same_v<corvane_http_CancelRequestCallback, transfer::CancelRequestCallback>);
// The public macros and the engine's constants are defined apart, and the host is compiled against
// the macros alone. A number changed on one side would still compile without this check, and the
// two would then disagree on the verb at run time.
static_assert(CORVANE_HTTP_VERB_POST == transfer::kVerbPost && CORVANE_HTTP_VERB_GET == transfer::kVerbGet);
// The same holds for the layout of a header slot: its size, the room for the name, and where the
// value starts and how long it may be. Change a macro and its constant together.
static_assert(CORVANE_HTTP_HEADER_SLOT_SIZE == transfer::kHeaderSlotSize);
static_assert(CORVANE_HTTP_HEADER_NAME_SIZE == transfer::kHeaderNameSize);
static_assert(CORVANE_HTTP_HEADER_VALUE_OFFSET == transfer::kHeaderValueOffset);
static_assert(CORVANE_HTTP_HEADER_VALUE_SIZE == transfer::kHeaderValueSize);

}  // namespace

extern "C" {

// The exchange replaces whatever the slot held, and the earlier callback is dropped rather than
// handed back to the host. A null pointer is stored like any other value.
CORVANE_API int corvane_http_setNewSessionCallback(corvane_http_NewSessionCallback callback) {
    // The guard turns an exception into an error code, as none may unwind into the host through a
    // C function. Anything added to an export belongs inside the lambda.
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_setNewSessionCallback");
        hostCallbacks().newSession.exchange(callback);
    });
}

// Each setter touches its own slot only, so the four can be called in any order. Moving to another
// set of callbacks takes four calls, and between them old and new ones stand side by side.
CORVANE_API int corvane_http_setDeleteSessionCallback(corvane_http_DeleteSessionCallback callback) {
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_setDeleteSessionCallback");
        hostCallbacks().deleteSession.exchange(callback);
    });
}

CORVANE_API int corvane_http_setSendRequestCallback(corvane_http_SendRequestCallback callback) {
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_setSendRequestCallback");
        hostCallbacks().sendRequest.exchange(callback);
    });
}

CORVANE_API int corvane_http_setCancelRequestCallback(corvane_http_CancelRequestCallback callback) {
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_setCancelRequestCallback");
        hostCallbacks().cancelRequest.exchange(callback);
    });
}

CORVANE_API int corvane_http_onRequestHeaders(uint64_t session, char* buffer, uint32_t capacity, uint32_t* count,
                                              void* context) {
    return exceptionToCorvaneError([&] {
        // The scope is given the name of the call and none of its arguments. Request headers carry
        // the access token, so keep their contents out of this line.
        CORVANE_LOG_SCOPE(info, "http_onRequestHeaders");
        TransferEngineImpl::requestHeadersHandler(session, buffer, capacity, count, context);
    });
}

// The length goes out through the pointer because the return value is taken by the error code.
CORVANE_API int corvane_http_onRequestBodyLength(uint64_t session, uint64_t* length, void* context) {
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_onRequestBodyLength");
        TransferEngineImpl::requestBodyLengthHandler(session, length, context);
    });
}

// The offset comes with each call, so this layer keeps no read position. Note that the written
// count stands before the capacity, the reverse of the order in corvane_http_onRequestHeaders.
CORVANE_API int corvane_http_onRequestBody(uint64_t session, uint64_t offset, void* buffer, uint64_t* written,
                                           uint64_t capacity, void* context) {
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_onRequestBody");
        TransferEngineImpl::requestBodyHandler(session, offset, buffer, written, capacity, context);
    });
}

// The HTTP status is an argument like the others: the return value tells how the handler fared,
// not what the server answered.
CORVANE_API int corvane_http_onResponseStatus(uint64_t session, const char* statusLine, uint32_t status,
                                              const char* reason, void* context) {
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_onResponseStatus");
        TransferEngineImpl::responseStatusHandler(session, statusLine, status, reason, context);
    });
}

CORVANE_API int corvane_http_onResponseHeaders(uint64_t session, const char** headers, uint32_t count, void* context) {
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_onResponseHeaders");
        TransferEngineImpl::responseHeadersHandler(session, headers, count, context);
    });
}

// The size travels with the data, so this layer needs no terminating zero and a body may hold zero
// bytes.
CORVANE_API int corvane_http_onResponseBody(uint64_t session, uint64_t offset, const char* data, uint64_t size,
                                            void* context) {
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_onResponseBody");
        TransferEngineImpl::responseBodyHandler(session, offset, data, size, context);
    });
}

// The code is the host's own report on the exchange. It goes to the handler and is not echoed as
// the return value.
CORVANE_API int corvane_http_onCompletion(uint64_t session, int code, const char* message, void* context) {
    return exceptionToCorvaneError([&] {
        CORVANE_LOG_SCOPE(info, "http_onCompletion");
        TransferEngineImpl::completionHandler(session, code, message, context);
    });
}

}  // extern "C"
