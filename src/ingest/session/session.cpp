#include "ingest/session/session.h"

#include <future>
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
    // The instances go first, on this thread: their stop sequences still read the configurations and the shared
    // services. Those that a flush still holds retire once it returns, cancelled like every request in flight.
    retirement_.beginFinishing();
    destroyInstances();
    retirement_.finish();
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
    std::shared_ptr<IngestInstance> instance =
        retirement_.adopt(createIngestInstance(configGuid, commonAttributesJson, errorCallback));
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

std::error_code Session::runStopTask(IngestInstance* instance, std::shared_ptr<IngestInstance>& removed) {
    CORVANE_LOG_SCOPE(info, "stop task");
    try {
        InstanceGate::Writer writer(instancesGate_);
        auto found = instances_.begin();
        while (found != instances_.end() && found->second.get() != instance) ++found;
        if (found == instances_.end()) throw makeError(CorvaneError::ingest_instance_not_found);
        // Its retirement would wait for the very task that asks for it, such as its flush callback.
        if (found->second->isOwnThread()) {
            throw makeError(CorvaneError::precondition_failed, "an instance cannot stop itself from its own task");
        }
        removed = std::move(found->second);
        instances_.erase(found);
    } catch (...) {
        return errorFromCurrentException(kLogModule, {"unknown", CORVANE_FILE_NAME, CORVANE_FUNCTION_NAME, __LINE__});
    }
    return {};
}

void Session::stopIngest(IngestInstance* instance, StopCallback callback, void* context) {
    if (!callback) {
        std::shared_ptr<IngestInstance> removed;
        if (const std::error_code code = runStopTask(instance, removed)) throw std::system_error(code);
        // Released outside the gate: the instance's stop waits for its own tasks, and a host callback inside one
        // of them may still enter the gate. The handle is no longer registered by now.
        std::promise<void> retired;
        retirement_.release(std::move(removed), [&retired] { retired.set_value(); });
        retired.get_future().wait();
        return;
    }
    engine_.schedule([this, instance, callback = std::move(callback), context] {
        std::shared_ptr<IngestInstance> removed;
        const int code = stopResult(runStopTask(instance, removed));
        auto report = [instance, callback, context, code] {
            CORVANE_LOG_SCOPE(info, "invoke stop completion callback");
            callback(instance, code, context);
        };
        if (!removed) {
            report();
            return;
        }
        // The retirement calls back on its own thread: a flush on stop has no time limit, and this engine carries
        // the other instances' stops and the fan-outs.
        retirement_.release(std::move(removed), std::move(report));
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
    // Should the instance be stopped meanwhile, this is its last reference: it retires as it goes.
    return held->flush(std::move(callback), context);
}

void Session::onInstanceRetired(const std::string& configGuid) {
    InstanceGate::Reader reader(instancesGate_);
    if (const auto found = instances_.find(configGuid); found != instances_.end()) found->second->onFolderReleased();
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
