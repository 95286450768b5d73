#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/filesystem/locked_path.h"
#include "core/utils/task_engine.h"
#include "ingest/event/debug_statistics.h"
#include "ingest/event/event_preset.h"
#include "ingest/instance/health_check.h"
#include "ingest/instance/ingest_instance.h"
#include "ingest/instance/instance_host.h"
#include "ingest/instance/orphan_instance.h"
#include "ingest/pipeline/pipeline.h"
#include "service/config/ingest_config_provider.h"

namespace corvane {

// The ingest instance of one configuration GUID: a locked numbered storage folder, its own copy of the
// configuration, five pipelines over the folder's queues, an orphan instance for the folders that ended
// instances left behind, and a health check.
//
// The configuration is read under the provider's mutex, the preset and the statistics guard themselves and the
// pipelines take concurrent submissions. The state refresh and the handling of batch errors run on the main engine
// one at a time, and the stop sets the states only once that engine has stopped; a token change lowers the auth
// cap from the host's thread, and the states mutex keeps it from overlapping any other change of state.
class IngestInstanceImpl final : public IngestInstance {
public:
    using ErrorCallback = void (*)(int code);
    using StringMap = std::unordered_map<std::string, std::string>;

    // Locks a storage folder (cache_lock_error when none can be had), reads the configuration registered for the
    // GUID and starts the members; `commonAttributesJson` must be a JSON object (invalid_json otherwise). The
    // pipelines stay SaveOnly until the first state refresh has run on the main engine, except that an auth
    // queue without consent is Off already. `host` must outlive the instance.
    IngestInstanceImpl(InstanceHost& host, std::string configGuid, const std::string& commonAttributesJson,
                       ErrorCallback errorCallback);
    // Stops sending, stores a last heartbeat and the exit event, flushes when the configuration asks for it and
    // the library is not unloading, and releases the folder with what its queues hold. Must not run on one of
    // the instance's own threads (see isOwnThread).
    ~IngestInstanceImpl() override;
    IngestInstanceImpl(const IngestInstanceImpl&) = delete;
    IngestInstanceImpl& operator=(const IngestInstanceImpl&) = delete;

    void addCommonAttribute(const char* key, const char* value) override;
    void removeCommonAttribute(const char* key) override;
    void submitEvent(const char* json, bool batch, bool auth, int validate, const char* configOverride) override;
    std::error_code flush(CompletionCallback callback, void* context) override;

    std::string getConfigGuid() override { return configGuid_; }
    void setProfile(std::shared_ptr<service::oru::Profile> profile) override;
    void setStates(PipelineState state, PipelineState authState) override;
    void refreshState() override;
    void lowerAuthState() override;
    void setSessionGuid(std::string sessionGuid) override;
    void setZorProfile(StringMap zorProfile) override;
    void submitMetaEvent(MetaEvent event) override;
    void reportError(int code) override;
    Consent getConsent() override;
    Environment getEnvironment() override;
    bool isOwnThread() const override;
    void onFolderReleased() override;

    // The callbacks that the members call back into.

    service::config::ingest::Config onFetchConfig(const std::string& configGuid);
    void onConfigUpdated();
    void handleError(std::error_code error);
    // Queue a handed-back batch again; they answer the errors of the invalid events that could not be stored.
    std::vector<std::error_code> onErrorFromAuthLine(std::error_code error, const std::vector<std::string>& valid,
                                                     const std::vector<std::string>& invalid);
    std::vector<std::error_code> onErrorFromAnonLine(std::error_code error, const std::vector<std::string>& valid,
                                                     const std::vector<std::string>& invalid);
    void onDiscard(const std::string& queueName, const std::string& reason, std::uint64_t count, std::uint64_t size);
    void onDebugEvent(const std::string& name, PipelineKind kind, debug::Item item, debug::Action action,
                      debug::Reason reason, std::uint64_t count);
    std::string preparePayload(const std::string& payload, bool identified);

    // The storage folder's number, which names the instance's statistics and its stores.
    const std::string& storageName() const { return storageName_; }
    const debug::Statistics& statistics() const { return statistics_; }

private:
    // Runs `task` on the main engine as one of the instance's own tasks.
    void post(vexil::v1::task<void()> task);

    SourceType readSourceType();
    StringMap buildCommonAttributes(const std::string& commonAttributesJson);
    Pipeline::DiscardCallback discardCallback();
    void wireCallbacks();

    Pipeline& pipeline(PipelineKind kind);
    void submitEventInPipeline(PipelineKind kind, const std::string& json, bool batch, int validate,
                               const std::string& configOverride);
    // Stores a meta event when the start or stop must go on whatever happens to it: a failure is logged (and
    // counted as rejected by the submission).
    void submitMetaEventNoThrow(MetaEvent event) noexcept;
    std::unique_ptr<debug::Statistics> queueSizes();

    std::error_code flushPipelines();
    void refreshTask();
    void handleErrorTask(const std::error_code& error);
    // setStates with `statesMutex_` held.
    void applyStates(PipelineState state, PipelineState authState);
    // Holds sending back after an error or at the stop: On becomes SaveOnly, and Off stays Off.
    void lowerStates();
    std::vector<std::error_code> onErrorFromLine(PipelineKind validKind, PipelineKind invalidKind, const char* queues,
                                                 const std::error_code& error, const std::vector<std::string>& valid,
                                                 const std::vector<std::string>& invalid);
    void stop() noexcept;

    // Runs the state refresh, the handling of batch errors, asynchronous flushes, disk warnings and the
    // user-agent refresh, one at a time.
    TaskEngine mainEngine_{TaskEngine::Kind::serial};
    InstanceHost& host_;
    const std::string configGuid_;
    const std::unique_ptr<LockedPath> storage_;
    const ErrorCallback errorCallback_;
    IngestConfigProvider provider_;
    const SourceType sourceType_;
    // The start attributes over the Session's; used while the instance is built.
    StringMap commonAttributes_;
    const std::string storageName_;
    debug::Statistics statistics_;
    EventPreset preset_;
    // Guards the changes of the queues' states, and the auth cap from the reading of the identity gate to its
    // change.
    std::mutex statesMutex_;
    Pipeline meta_;
    Pipeline authInvalid_;
    Pipeline auth_;
    Pipeline anonInvalid_;
    Pipeline anon_;
    OrphanInstance orphan_;
    HealthCheck healthCheck_;
    // Times only the pause after a server error.
    TaskEngine delayEngine_{TaskEngine::Kind::timer};
};

}  // namespace corvane
