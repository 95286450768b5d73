#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/types/enums.h"
#include "ingest/event/meta_event.h"
#include "ingest/pipeline/pipeline_state.h"
#include "service/clients/profile.h"

namespace corvane {

// Everything the library runs for one ingest configuration, as the exports and the Session see it. The host's
// handle is the instance's address as IngestInstance*. Destroying an instance stops it.
class IngestInstance {
public:
    // Called with the instance, a result (0, a corvane_error value, or 1 for any other failure) and the host's
    // context, which is passed through unread.
    using CompletionCallback = std::function<void(IngestInstance* instance, int code, void* context)>;

    virtual ~IngestInstance() = default;

    // The exports' operations, on host threads. Failures are thrown as std::system_error.

    // Changes only this instance's attributes, not the Session's nor another instance's.
    virtual void addCommonAttribute(const char* key, const char* value) = 0;
    virtual void removeCommonAttribute(const char* key) = 0;
    // Into the auth or the anon queue. `validate`: 0 not, -1 as the configuration says, otherwise yes.
    // `configOverride` is a JSON object merged into the payload's top level.
    virtual void submitEvent(const char* json, bool batch, bool auth, int validate, const char* configOverride) = 0;
    // Sends what the meta, anon and auth queues hold. Without a callback on the calling thread, answering the
    // error of the last queue that failed; with one on the instance's own engine, passing the result to it, and
    // answering the empty code at once. A failure has been logged where it happened.
    virtual std::error_code flush(CompletionCallback callback, void* context) = 0;

    // The Session's operations.

    virtual std::string getConfigGuid() = 0;
    // A null profile drops the one held.
    virtual void setProfile(std::shared_ptr<service::oru::Profile> profile) = 0;
    // `state` caps every sending queue and `authState` the auth queue as well.
    virtual void setStates(PipelineState state, PipelineState authState) = 0;
    // Computes the states anew on the instance's engine; returns at once.
    virtual void refreshState() = 0;
    // Holds the auth queues back from sending until the next refresh: On becomes SaveOnly before this returns.
    virtual void lowerAuthState() = 0;
    virtual void setSessionGuid(std::string sessionGuid) = 0;
    virtual void setZorProfile(std::unordered_map<std::string, std::string> zorProfile) = 0;
    // Stores one of the library's reports on itself in the meta queue.
    virtual void submitMetaEvent(MetaEvent event) = 0;
    // Hands the code to the host's error callback, on the calling thread. The caller holds no lock of the
    // library and keeps the instance alive meanwhile: the host may start or stop instances from the callback.
    virtual void reportError(int code) = 0;
    virtual Consent getConsent() = 0;
    virtual Environment getEnvironment() = 0;
    // An instance of the same configuration has ended since this one started, and left its folder to be sent.
    virtual void onFolderReleased() = 0;

    // True while the calling thread runs one of the instance's own tasks, such as its flush completion
    // callback. Destroying the instance there would wait for that very task, so a stop from it must be refused.
    virtual bool isOwnThread() const = 0;
};

}  // namespace corvane
