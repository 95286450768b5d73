#include "ingest/session/session.h"

#include <memory>
#include <utility>

#include "core/logfile/default_logger.h"
#include "core/logging/log.h"
#include "core/system/process_exit.h"
#include "core/system/uuid.h"
#include "core/transfer/transfer_engine.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "ingest/event/device_presets.h"
#include "ingest/instance/ingest_instance_impl.h"
#include "ingest/session/identity_gate.h"
#include "ingest/session/identity_manager.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "session";

struct FactorySlot {
    std::mutex mutex;
    Session::InstanceFactory factory;
};

FactorySlot& factorySlot() {
    static FactorySlot slot;
    return slot;
}

int stopResult(const std::error_code& code) {
    if (!code) return 0;
    return code.category() == corvaneErrorCategory() ? code.value() : 1;
}

// Owns the process's Session. Unloading the library destroys it, which stops the instances, and so does the end
// of a process whose other threads still run while the library is torn down. Where they are gone by then, the
// locks they held stay taken and the work they were doing never ends, so the stop sequences could wait for ever:
// the ending process then takes the Session along as it stands. Every event submitted with the batch flag is in
// its queue file already.
class SessionOwner {
public:
    SessionOwner() : session_(std::make_unique<Session>()) {}
    ~SessionOwner() {
        if (processIsExiting()) (void)session_.release();
    }
    SessionOwner(const SessionOwner&) = delete;
    SessionOwner& operator=(const SessionOwner&) = delete;

    Session& get() const noexcept { return *session_; }

private:
    std::unique_ptr<Session> session_;
};

}  // namespace

Session& Session::getInstance() {
    static SessionOwner owner;
    return owner.get();
}

Session::Session(std::unique_ptr<NetworkMonitor> monitor, std::unique_ptr<IdentitySource> identity)
    : loggerGuard_(installDefaultLogger()),
      configProvider_([this] { return onFetchConfig(); }, [this] { applyConfig(); }),
      monitor_(monitor ? std::move(monitor) : NetworkMonitor::create()),
      identity_(identity ? std::move(identity) : std::make_unique<IdentityManager>(*this)),
      sessionGuid_(generateUUID()) {
    // The poll interval set before the Session existed applies from the first poll on.
    applyConfig();
    CORVANE_LOG(info, "initialize session: sdk-version=%s session-guid=%s", kSdkVersion, sessionGuid_.c_str());
    startLogger();
    monitor_->setCallback([this](NetworkState state) { onNetworkStateChange(state); });
    identity_->setCallbacks({
        .onIdentityChanged = [this] { onIdentityChanged(); },
        .onProfile = [this](std::shared_ptr<service::oru::Profile> profile) { onProfile(std::move(profile)); },
        .onMetaEvent = [this](MetaEvent event) { onMetaEvent(std::move(event)); },
    });
    configProvider_.start();
    registerCurrent(this);
}

Session::~Session() {
    unloading_ = true;
    unregisterCurrent(this);
    // The unload waits for no answer: nothing new goes out, and a flush or a stop that waits for an answer the
    // host holds gets it now, as a cancellation.
    if (const std::shared_ptr<transfer::TransferEngine> engine = currentTransferEngine()) engine->setOffline();
    transfer::abandonRequestsInFlight();
    configProvider_.engine().stop();
    monitor_->stop();
    engine_.stop();
    // The instances go first: their stop sequences still read the configurations and the shared services.
    destroyInstances();
    while (retireOne()) {
    }
    ingestConfigs_.clear();
    transformers_.clear();
    identity_.reset();
    monitor_.reset();
    transferEngine_.reset();
}

LoggerGuard Session::installDefaultLogger() {
    const int level = static_cast<int>(getLocalConfig().reserved.log.level);
    return setLoggerIfUnset(
        createDefaultLogger(level, [this](const std::string& reason, std::uint64_t count, std::uint64_t folderBytes) {
            onLogCleanup(reason, count, folderBytes);
        }));
}

void Session::destroyInstances() {
    for (;;) {
        std::shared_ptr<IngestInstance> instance;
        {
            InstanceGate::Writer writer(instancesGate_);
            if (instances_.empty()) return;
            auto node = instances_.extract(instances_.begin());
            instance = std::move(node.mapped());
        }
        instance.reset();
    }
}

void Session::startIngest(const std::string& configGuid, const std::string& commonAttributesJson,
                          ErrorCallback errorCallback, IngestInstance** out) {
    InstanceGate::Writer writer(instancesGate_);
    if (const auto found = instances_.find(configGuid); found != instances_.end()) {
        *out = found->second.get();
        return;
    }
    std::shared_ptr<IngestInstance> instance = createIngestInstance(configGuid, commonAttributesJson, errorCallback);
    IngestInstance* handle = instance.get();
    instances_.emplace(configGuid, std::move(instance));
    *out = handle;
}

std::shared_ptr<IngestInstance> Session::createIngestInstance(const std::string& configGuid,
                                                              const std::string& commonAttributesJson,
                                                              ErrorCallback errorCallback) {
    InstanceFactory factory;
    {
        std::lock_guard lock(factorySlot().mutex);
        factory = factorySlot().factory;
    }
    if (factory) return factory(configGuid, commonAttributesJson, errorCallback);
    return std::make_shared<IngestInstanceImpl>(*this, configGuid, commonAttributesJson, errorCallback);
}

void Session::setIngestInstanceFactory(InstanceFactory factory) {
    std::lock_guard lock(factorySlot().mutex);
    factorySlot().factory = std::move(factory);
}

std::error_code Session::runStopTask(IngestInstance* instance) {
    CORVANE_LOG_SCOPE(info, "stop task");
    try {
        std::shared_ptr<IngestInstance> removed;
        {
            InstanceGate::Writer writer(instancesGate_);
            auto found = instances_.begin();
            while (found != instances_.end() && found->second.get() != instance) ++found;
            if (found == instances_.end()) throw makeError(CorvaneError::ingest_instance_not_found);
            // Its destruction would wait for the very task that asks for it, such as its flush callback.
            if (found->second->isOwnThread()) {
                throw makeError(CorvaneError::precondition_failed, "an instance cannot stop itself from its own task");
            }
            removed = std::move(found->second);
            instances_.erase(found);
        }
        // Destroyed outside the gate: its stop sequence waits for its own tasks, and a host callback inside one
        // of them may still enter the gate. The handle is no longer registered by now.
        removed.reset();
    } catch (...) {
        return errorFromCurrentException(kLogModule, {"unknown", CORVANE_FILE_NAME, CORVANE_FUNCTION_NAME, __LINE__});
    }
    return {};
}

void Session::stopIngest(IngestInstance* instance, StopCallback callback, void* context) {
    if (!callback) {
        if (const std::error_code code = runStopTask(instance)) throw std::system_error(code);
        return;
    }
    engine_.schedule([this, instance, callback = std::move(callback), context] {
        const int code = stopResult(runStopTask(instance));
        CORVANE_LOG_SCOPE(info, "invoke stop completion callback");
        callback(instance, code, context);
    });
}

std::error_code Session::flushIngest(IngestInstance* instance, IngestInstance::CompletionCallback callback,
                                     void* context) {
    std::shared_ptr<IngestInstance> held;
    {
        InstanceGate::Reader reader(instancesGate_);
        for (const auto& [guid, registered] : instances_) {
            if (registered.get() == instance) held = registered;
        }
    }
    if (!held) throw makeError(CorvaneError::ingest_instance_not_found);
    // Should the instance have been stopped meanwhile, this may be its last reference. What its stop still has
    // to do then runs on the Session's engine: neither on the host's thread, which asked for a flush only, nor on
    // one of the instance's own tasks (a flush completion that flushes again), which its destruction waits for.
    const auto release = [this, instance](std::shared_ptr<IngestInstance> reference) {
        {
            InstanceGate::Reader reader(instancesGate_);
            // While it is registered the map holds another reference, which only a stop can take away.
            if (isInstanceRegistered(instance)) {
                reference.reset();
                return;
            }
        }
        retire(std::move(reference));
    };
    std::error_code result;
    try {
        result = held->flush(std::move(callback), context);
    } catch (...) {
        release(std::move(held));
        throw;
    }
    release(std::move(held));
    return result;
}

void Session::retire(std::shared_ptr<IngestInstance> stopped) {
    {
        // Kept here rather than in the task: a task skipped at unload would drop it after the Session had gone.
        const std::lock_guard lock(retiringMutex_);
        retiring_.push_back(std::move(stopped));
    }
    engine_.schedule([this] { retireOne(); });
}

bool Session::retireOne() {
    std::shared_ptr<IngestInstance> stopped;
    {
        const std::lock_guard lock(retiringMutex_);
        if (retiring_.empty()) return false;
        stopped = std::move(retiring_.front());
        retiring_.erase(retiring_.begin());
    }
    const std::string guid = stopped->getConfigGuid();
    stopped.reset();
    // A start of the same configuration since the stop found the folder still locked, and took another.
    InstanceGate::Reader reader(instancesGate_);
    if (const auto found = instances_.find(guid); found != instances_.end()) found->second->onFolderReleased();
    return true;
}

bool Session::isInstanceRegistered(IngestInstance* instance) const {
    for (const auto& [guid, registered] : instances_) {
        if (registered.get() == instance) return true;
    }
    return false;
}

service::config::ingest::Config Session::getIngestConfig(const std::string& configGuid) {
    std::lock_guard lock(stateMutex_);
    if (const auto found = ingestConfigs_.find(configGuid); found != ingestConfigs_.end()) return found->second;
    return service::config::ingest::Config::loadDefaults();
}

Session::StringMap Session::getAttributes() {
    std::lock_guard lock(stateMutex_);
    return attributes_;
}

void Session::setAttributes(StringMap attributes) {
    std::lock_guard lock(stateMutex_);
    attributes_ = std::move(attributes);
}

std::string Session::getSessionGuid() {
    std::lock_guard lock(stateMutex_);
    return sessionGuid_;
}

Session::StringMap Session::getZorProfile() {
    std::lock_guard lock(stateMutex_);
    return zorProfile_;
}

std::shared_ptr<service::oru::Profile> Session::getProfile() {
    std::lock_guard lock(stateMutex_);
    return deliveredProfile_;
}

std::shared_ptr<transfer::TransferEngine> Session::getTransferEngine() {
    std::lock_guard lock(stateMutex_);
    if (!transferEngine_) {
        std::shared_ptr<transfer::TransferEngine> engine = transfer::TransferEngine::create();
        online_ && !unloading_ ? engine->setOnline() : engine->setOffline();
        engine->setErrorHandler(
            [this](std::error_code error, const std::string& message) { onTransferError(error, message); });
        transferEngine_ = std::move(engine);
    }
    return transferEngine_;
}

std::shared_ptr<transfer::TransferEngine> Session::currentTransferEngine() {
    std::lock_guard lock(stateMutex_);
    return transferEngine_;
}

PipelineState Session::getNetworkState() {
    return online_ ? PipelineState::On : PipelineState::SaveOnly;
}

PipelineState Session::getMonitorState() {
    return monitor_->currentState() == NetworkState::online ? PipelineState::On : PipelineState::SaveOnly;
}

std::string Session::getVOSKData() {
    return identity_->getVoskData();
}

PipelineState Session::getAuthState(Consent consent, Environment environment) {
    return identityGate(consent, environment, online_, *identity_, getProfile());
}

bool Session::isUnloading() {
    return unloading_ || processIsExiting();
}

}  // namespace corvane
