// The host's calls on ingest instances. Each export checks its arguments, logs, and makes one call on the
// Session or on an instance that the Session holds.

#include <string>

#include "api/arguments.h"
#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "corvane/corvane.h"
#include "ingest/instance/ingest_instance.h"
#include "ingest/session/session.h"

namespace corvane::api {
namespace {

constexpr const char* kLogModule = "api";

}  // namespace

// The bodies of the exports. They are static rather than unnamed-namespace members so that their log lines
// name them plainly.

// The handle is the instance's address; it is dereferenced only once the Session has it registered.
static IngestInstance* instanceOf(corvane_IngestInstance* handle) {
    return reinterpret_cast<IngestInstance*>(handle);
}

static corvane_IngestInstance* handleOf(IngestInstance* instance) {
    return reinterpret_cast<corvane_IngestInstance*>(instance);
}

// The host's callback as the instance and the Session call it, handing it the instance by its handle.
static IngestInstance::CompletionCallback completionOf(corvane_ingest_CompletionCallback callback) {
    if (callback == nullptr) return {};
    return
        [callback](IngestInstance* instance, int code, void* context) { callback(handleOf(instance), code, context); };
}

// Makes `call` on the instance behind `handle` while the Session's gate keeps it registered, and so alive.
template <typename Call>
static void callRegistered(corvane_IngestInstance* handle, Call&& call) {
    Session& session = Session::getInstance();
    const auto reader = session.enterAsReader();
    IngestInstance* instance = instanceOf(handle);
    if (!session.isInstanceRegistered(instance)) throw makeError(CorvaneError::ingest_instance_not_found);
    call(*instance);
}

static void start(const char* configGuid, const char* commonData, corvane_ingest_ErrorCallback errorCallback,
                  corvane_IngestInstance** pInstance) {
    if (!isConfigGuid(configGuid)) {
        CORVANE_SLOG(error, "ingest start for config=" << shown(configGuid));
        throw invalidArgument();
    }
    if (pInstance == nullptr) {
        CORVANE_LOG(error, "ingest start for pInstance=nullptr");
        throw invalidArgument();
    }
    if (commonData != nullptr && !validJSON(commonData)) {
        CORVANE_SLOG(error, "ingest start for commonData=" << commonData);
        throw makeError(CorvaneError::invalid_json);
    }
    CORVANE_LOG_SCOPE(info, "ingest start for config=" << configGuid);
    IngestInstance* instance = nullptr;
    Session::getInstance().startIngest(configGuid, commonData != nullptr ? commonData : "{}", errorCallback, &instance);
    *pInstance = handleOf(instance);
}

static void stop(corvane_IngestInstance* handle, corvane_ingest_CompletionCallback callback, void* context) {
    if (handle == nullptr) {
        CORVANE_SLOG(error, "stop for instance=" << pointerText(handle));
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "stop for instance=" << pointerText(handle));
    // The stop task refuses a stop from one of the instance's own tasks, which its destruction would wait for.
    Session::getInstance().stopIngest(instanceOf(handle), completionOf(callback), context);
}

// The flush's failure has been logged where it happened; the host learns it from the result.
static int flush(corvane_IngestInstance* handle, corvane_ingest_CompletionCallback callback, void* context) {
    if (handle == nullptr) {
        CORVANE_SLOG(error, "flush for instance=" << pointerText(handle));
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "flush for instance=" << pointerText(handle));
    return exportResult(Session::getInstance().flushIngest(instanceOf(handle), completionOf(callback), context));
}

static void submit(corvane_IngestInstance* handle, const char* json, int batch, int auth, int validate) {
    if (handle == nullptr) {
        CORVANE_LOG(error, "submitEvent for instance=(nullptr)");
        throw invalidArgument();
    }
    if (json == nullptr) {
        CORVANE_LOG(error, "submitEvent with json=(nullptr)");
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "submitEvent for instance=" << pointerText(handle) << " json=" << json << " batch=" << batch
                                                        << " auth=" << auth << " validate=" << validate);
    callRegistered(
        handle, [&](IngestInstance& instance) { instance.submitEvent(json, batch != 0, auth != 0, validate, "{}"); });
}

static void addCommonAttribute(corvane_IngestInstance* handle, const char* key, const char* value) {
    if (handle == nullptr) {
        CORVANE_SLOG(error, "add common attribute for instance=" << pointerText(handle));
        throw invalidArgument();
    }
    // Both go into events as JSON, which escapes what they hold.
    if (isNullOrEmpty(key) || !isAcceptedText(key, TextUse::content)) {
        CORVANE_SLOG(error, "add common attribute for key=" << shown(key));
        throw invalidArgument();
    }
    if (isNullOrEmpty(value) || !isAcceptedText(value, TextUse::content)) {
        CORVANE_SLOG(error, "add common attribute for value=" << shown(value));
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(
        info, "add common attribute for instance=" << pointerText(handle) << " key=" << key << " val=" << value);
    callRegistered(handle, [&](IngestInstance& instance) { instance.addCommonAttribute(key, value); });
}

static void removeCommonAttribute(corvane_IngestInstance* handle, const char* key) {
    if (handle == nullptr) {
        CORVANE_SLOG(error, "remove common attribute for instance=" << pointerText(handle));
        throw invalidArgument();
    }
    if (isNullOrEmpty(key) || !isAcceptedText(key, TextUse::content)) {
        CORVANE_SLOG(error, "remove common attribute for key=" << shown(key));
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "remove common attribute for instance=" << pointerText(handle) << " key=" << key);
    callRegistered(handle, [&](IngestInstance& instance) { instance.removeCommonAttribute(key); });
}

}  // namespace corvane::api

using corvane::exceptionToCorvaneError;
namespace api = corvane::api;

int corvane_ingest_start(const char* configGuid, const char* commonData, corvane_ingest_ErrorCallback errorCallback,
                         corvane_IngestInstance** pInstance) {
    return exceptionToCorvaneError([&] { api::start(configGuid, commonData, errorCallback, pInstance); });
}

int corvane_ingest_stop(corvane_IngestInstance* instance) {
    return exceptionToCorvaneError([&] { api::stop(instance, nullptr, nullptr); });
}

int corvane_ingest_stop_v2(corvane_IngestInstance* instance, corvane_ingest_CompletionCallback callback,
                           void* context) {
    return exceptionToCorvaneError([&] { api::stop(instance, callback, context); });
}

int corvane_ingest_flush(corvane_IngestInstance* instance, corvane_ingest_CompletionCallback callback, void* context) {
    return exceptionToCorvaneError([&] { return api::flush(instance, callback, context); });
}

int corvane_ingest_submitEvent(corvane_IngestInstance* instance, const char* json, int batch, int auth, int validate) {
    return exceptionToCorvaneError([&] { api::submit(instance, json, batch, auth, validate); });
}

int corvane_ingest_submitAnonEvent(corvane_IngestInstance* instance, const char* json, int batch) {
    return exceptionToCorvaneError([&] { api::submit(instance, json, batch, 0, -1); });
}

int corvane_ingest_submitAuthEvent(corvane_IngestInstance* instance, const char* json, int batch) {
    return exceptionToCorvaneError([&] { api::submit(instance, json, batch, 1, -1); });
}

int corvane_ingest_addCommonAttribute(corvane_IngestInstance* instance, const char* key, const char* value) {
    return exceptionToCorvaneError([&] { api::addCommonAttribute(instance, key, value); });
}

int corvane_ingest_removeCommonAttribute(corvane_IngestInstance* instance, const char* key) {
    return exceptionToCorvaneError([&] { api::removeCommonAttribute(instance, key); });
}
