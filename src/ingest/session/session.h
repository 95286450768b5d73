#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/logging/logger_slot.h"
#include "core/network/network_monitor.h"
#include "core/types/enums.h"
#include "core/utils/task_engine.h"
#include "ingest/event/meta_event.h"
#include "ingest/instance/ingest_instance.h"
#include "ingest/instance/instance_host.h"
#include "ingest/lumo/event_transformer.h"
#include "ingest/pipeline/pipeline_state.h"
#include "ingest/session/identity_services.h"
#include "ingest/session/identity_source.h"
#include "ingest/session/instance_gate.h"
#include "ingest/session/instance_retirement.h"
#include "ingest/session/session_config_provider.h"
#include "service/clients/profile.h"
#include "service/config/ingest_config.h"
#include "service/config/session_config.h"

namespace corvane {

namespace transfer {
class TransferEngine;
}

// The one process-wide object of the library. It owns the ingest instances, one per configuration GUID, and the
// services they share: the session values the host sets, the registered ingest configurations, the session
// configuration, the network monitor, the identity, the transfer engine and the lumo transformers.
//
// Locks, in the order they are taken: the instance gate, an instance's states mutex, the identity's lock, the
// state mutex or the configuration provider's, the transfer engine's; the logger's last of all.
class Session final : public InstanceHost, public IdentityServices {
public:
    using ErrorCallback = void (*)(int code);
    using StopCallback = IngestInstance::CompletionCallback;
    using InstanceFactory = std::function<std::shared_ptr<IngestInstance>(
        std::string configGuid, std::string commonAttributesJson, ErrorCallback errorCallback)>;

    // The process's Session, built on the first caller's thread at the first call and destroyed when the library
    // is unloaded. A construction that throws is tried again by the next call.
    static Session& getInstance();

    // With the platform's network monitor and an identity manager where none is given. While a Session
    // exists, changes of the local configuration reach it.
    explicit Session(std::unique_ptr<NetworkMonitor> monitor = nullptr,
                     std::unique_ptr<IdentitySource> identity = nullptr);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Instances.

    // The instance registered for `configGuid`, created and registered when there is none; the attributes and
    // callback of a later start for the same GUID are not used. Throws what the instance's construction throws.
    void startIngest(const std::string& configGuid, const std::string& commonAttributesJson,
                     ErrorCallback errorCallback, IngestInstance** out);
    std::shared_ptr<IngestInstance> createIngestInstance(const std::string& configGuid,
                                                         const std::string& commonAttributesJson,
                                                         ErrorCallback errorCallback);
    // Unregisters the instance, which then retires (see InstanceRetirement). Without a callback on this thread,
    // throwing ingest_instance_not_found for a handle that is not registered, and waiting for the retirement; with
    // one on the Session's engine, and callback(instance, code, context) follows the retirement on its thread.
    // Neither waits for a retirement that another reference holds back, such as a synchronous flush's.
    void stopIngest(IngestInstance* instance, StopCallback callback, void* context);
    // The instance's flush and its answer, throwing ingest_instance_not_found for a handle that is not registered.
    // A synchronous flush waits for answers that the host may deliver only after its HTTP thread has made other calls,
    // and a start or stop queued at the gate would hold those back: the flush keeps the instance alive by reference
    // instead of holding the gate. An instance stopped meanwhile retires once the flush has ended.
    std::error_code flushIngest(IngestInstance* instance, IngestInstance::CompletionCallback callback, void* context);
    // The caller holds the gate as a reader from this test until its last call on the instance.
    bool isInstanceRegistered(IngestInstance* instance) const;

    // Holds the gate as a reader until the end of the returned object's lifetime.
    InstanceGate::Reader enterAsReader() { return InstanceGate::Reader(instancesGate_); }

    // Replaces how instances are built; an empty factory restores the default.
    static void setIngestInstanceFactory(InstanceFactory factory);

    // Shared values, each a copy taken under the state mutex.

    // The configuration registered for the GUID, or the built-in one (nothing is registered then).
    service::config::ingest::Config getIngestConfig(const std::string& configGuid) override;
    StringMap getAttributes() override;
    void setAttributes(StringMap attributes) override;
    std::string getSessionGuid() override;
    StringMap getZorProfile() override;
    // The identity profile that every registered instance holds, given to an instance as it is built.
    std::shared_ptr<service::oru::Profile> getProfile() override;
    // Created at the first call, switched to the Session's online choice. Throws http_callback_not_set (7) or
    // http_session_creation_failed (8); nothing is kept then and the next call tries again.
    std::shared_ptr<transfer::TransferEngine> getTransferEngine() override;
    SessionConfigProvider& getConfigProvider() override { return configProvider_; }
    std::vector<std::uint64_t> getRetryIntervals() override { return configProvider_.getRetryIntervals(); }
    // On while the host has declared the session online, else SaveOnly.
    PipelineState getNetworkState() override;
    // On while the network monitor finds the network available, else SaveOnly.
    PipelineState getMonitorState() override;
    std::string getVOSKData();
    // The cap on the auth pipelines of an instance with this consent and environment (see identityGate).
    PipelineState getAuthState(Consent consent, Environment environment) override;
    // From the start of the Session's destruction on, and while the process exits.
    bool isUnloading() override;

    // Session-wide state. Changes reach the instances either inline or through a task on the Session's engine.

    void online();
    void offline();
    void setAccessToken(std::string token);
    void setSession(std::string sessionGuid);
    // Throws invalid_json (2) for a text that is no JSON object; nothing changes then.
    void setZorProfile(const std::string& json);
    // Hands an identity error to the host's error callback of the first registered instance.
    void reportError(int code) override;

    void onNetworkStateChange(NetworkState state);
    void onTransferError(std::error_code error, const std::string& message);
    void onIdentityChanged();
    void onProfile(std::shared_ptr<service::oru::Profile> profile);
    void onMetaEvent(MetaEvent event);
    void onLogCleanup(const std::string& reason, std::uint64_t count, std::uint64_t folderBytes);

    // Configuration.

    // The process-wide session-level configuration, which exists without a Session.
    static service::config::session::Config getLocalConfig();
    // Sets one value of it (a dotted JSON path and a value text); a Session takes the change over at once.
    static void setLocalConfig(const std::string& path, const std::string& value);
    // Sets one value of the ingest configuration registered for the GUID, registering the built-in one first.
    // Throws invalid_json, and changes nothing, when the value cannot be applied whole.
    void setConfig(const std::string& configGuid, const std::string& path, const std::string& value);
    // Sets the six setup values of the ingest configuration registered for the GUID.
    void setIngestConfig(const std::string& configGuid, const service::config::ingest::IngestSetup& setup);
    service::config::session::Config onFetchConfig();
    void applyConfig();

    // Lumo conversions, through one transformer per configuration GUID kept for the Session's life.

    void setLumoMapping(const std::string& configGuid, const std::string& csv);
    std::string lumoToIngestSDM(const std::string& configGuid, std::string input, bool* matched);
    void lumoBatchToIngestSDM(const std::string& configGuid, const std::string& inCsvPath,
                              const std::string& outCsvPath);

private:
    using Registry = std::unordered_map<std::string, std::shared_ptr<IngestInstance>>;
    using InstanceCall = std::function<void(IngestInstance&)>;

    // The Session that changes of the local configuration reach.
    static void registerCurrent(Session* session);
    static void unregisterCurrent(Session* session);

    LoggerGuard installDefaultLogger();
    // The transfer engine if there is one yet; never creates it.
    std::shared_ptr<transfer::TransferEngine> currentTransferEngine();
    // Takes the instance out of the registry into `removed`.
    std::error_code runStopTask(IngestInstance* instance, std::shared_ptr<IngestInstance>& removed);
    // A retired instance has let its folder go: a start of the same configuration since its stop found the folder
    // still locked, and took another.
    void onInstanceRetired(const std::string& configGuid);
    // Drops the registry's references one after the other, each outside the gate.
    void destroyInstances();
    // Posts a task that calls `call` on every registered instance under the gate.
    void postToEveryInstance(InstanceCall call);
    // Posts a task that calls `call` on the first registered instance, outside the gate.
    void postToFirstInstance(InstanceCall call);
    void callEveryInstance(const InstanceCall& call);
    void postRefreshState();
    void takeOverLocalConfig();
    const EventTransformer& transformerFor(const std::string& configGuid);
    // Ends a first read that failed: the conversions that waited for it fail with `failed`.
    void failBuilding(const std::string& configGuid, std::promise<std::error_code>& building, std::error_code failed);

    // Runs every task of the Session: the fan-outs, the host's error callbacks and the asynchronous stops, whose
    // instances retire elsewhere.
    TaskEngine engine_{TaskEngine::Kind::serial};

    InstanceGate instancesGate_;
    Registry instances_;
    // Every instance of the registry comes from here, and ends here whoever holds its last reference.
    InstanceRetirement retirement_{[this](const std::string& configGuid) { onInstanceRetired(configGuid); }};

    // The host's online choice, not the network's state.
    std::atomic<bool> online_{false};
    std::atomic<bool> unloading_{false};

    LoggerGuard loggerGuard_;
    SessionConfigProvider configProvider_;
    std::unique_ptr<NetworkMonitor> monitor_;
    std::unique_ptr<IdentitySource> identity_;

    std::mutex stateMutex_;
    StringMap attributes_;
    std::string sessionGuid_;
    StringMap zorProfile_;
    // Set once the profile fan-out has reached every registered instance; an auth cap opens only on it.
    std::shared_ptr<service::oru::Profile> deliveredProfile_;
    std::shared_ptr<transfer::TransferEngine> transferEngine_;
    std::unordered_map<std::string, service::config::ingest::Config> ingestConfigs_;
    // Entries are never replaced or removed while the Session lives, so a reference stays valid without the mutex.
    std::unordered_map<std::string, EventTransformer> transformers_;
    // The configurations whose mapping a first conversion reads and compiles now, with the outcome that the other
    // conversions of that configuration wait for.
    std::unordered_map<std::string, std::shared_future<std::error_code>> transformersBuilding_;
};

}  // namespace corvane
