#include "ingest/instance/ingest_instance_impl.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "core/system/process_exit.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "core/utils/wait_for.h"
#include "ingest/instance/instance_folders.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "ingestinstance";

constexpr std::chrono::milliseconds kFlushPoll{50};

// The instance whose main-engine task the current thread runs, if any.
thread_local const IngestInstanceImpl* tRunningInstance = nullptr;

class RunningInstance {
public:
    explicit RunningInstance(const IngestInstanceImpl* instance) : previous_(tRunningInstance) {
        tRunningInstance = instance;
    }
    ~RunningInstance() { tRunningInstance = previous_; }
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

private:
    const IngestInstanceImpl* previous_;
};

std::string text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

IngestInstanceImpl::IngestInstanceImpl(InstanceHost& host, std::string configGuid,
                                       const std::string& commonAttributesJson, ErrorCallback errorCallback)
    : host_(host),
      configGuid_(std::move(configGuid)),
      storage_(acquireInstanceFolder(configGuid_, true)),
      errorCallback_(errorCallback),
      provider_(
          configGuid_, [this](const std::string& guid) { return onFetchConfig(guid); }, [this] { onConfigUpdated(); }),
      sourceType_(readSourceType()),
      commonAttributes_(buildCommonAttributes(commonAttributesJson)),
      storageName_(storage_->filename()),
      statistics_(storageName_),
      preset_(&provider_),
      meta_(&provider_, getMetaEventsFolder(*storage_, false), discardCallback(), "main", PipelineKind::meta, host_),
      authInvalid_(&provider_, getAuthInvalidEventsFolder(*storage_, false), discardCallback(), "main",
                   PipelineKind::auth_invalid, host_),
      auth_(&provider_, getAuthEventsFolder(*storage_, false), discardCallback(), "main", PipelineKind::auth, host_),
      anonInvalid_(&provider_, getAnonInvalidEventsFolder(*storage_, false), discardCallback(), "main",
                   PipelineKind::anon_invalid, host_),
      anon_(&provider_, getAnonEventsFolder(*storage_, false), discardCallback(), "main", PipelineKind::anon, host_),
      orphan_(
          &provider_, configGuid_, host_, discardCallback(),
          [this](const std::string& payload, bool identified) { return preparePayload(payload, identified); },
          [this](std::error_code e, const auto& valid, const auto& invalid) {
              return onErrorFromAuthLine(e, valid, invalid);
          },
          [this](std::error_code e, const auto& valid, const auto& invalid) {
              return onErrorFromAnonLine(e, valid, invalid);
          },
          [this](const std::string& name, PipelineKind kind, debug::Item item, debug::Action action,
                 debug::Reason reason, std::uint64_t count) { onDebugEvent(name, kind, item, action, reason, count); }),
      healthCheck_(&provider_, &statistics_) {
    CORVANE_LOG(always, "Initializing IngestInstanceImpl");
    try {
        if (sourceType_ == SourceType::host) host_.setAttributes(commonAttributes_);
        preset_.setCommonAttributes(commonAttributes_);
        preset_.setSession(host_.getSessionGuid());
        preset_.setZorProfile(host_.getZorProfile());
        // The profile the others hold: the auth cap may open for this instance at its first refresh.
        setProfile(host_.getProfile());
        wireCallbacks();
        healthCheck_.start();
        provider_.start();
        // Without consent the auth queue refuses events from the start, not only once the refresh has run.
        if (getConsent() == Consent::denied) setStates(PipelineState::SaveOnly, PipelineState::Off);
        refreshState();
        post([this] { preset_.refreshUserAgent(); });
        submitMetaEventNoThrow(makeLifecycleInitEvent(sourceType_, configGuid_, *queueSizes()));
    } catch (...) {
        // The members go in reverse order; no task of the instance may run into one that is gone.
        mainEngine_.stop();
        delayEngine_.stop();
        provider_.engine().stop();
        throw;
    }
}

IngestInstanceImpl::~IngestInstanceImpl() {
    stop();
}

void IngestInstanceImpl::stop() noexcept {
    mainEngine_.stop();

    const bool flushOnStop = exceptionSafeWrapper(false, [this] {
        bool enabled = false;
        {
            const std::lock_guard lock(provider_.mutex);
            enabled = provider_.config.reserved.event.flushOnStopEnabled;
        }
        // Unloading and process exit must not wait for the network.
        return enabled && !host_.isUnloading() && !processIsExiting();
    });

    // With a flush to come, the queues that send keep sending until it is done; the orphan stops either way.
    exceptionSafeWrapper([&] {
        if (flushOnStop) {
            orphan_.setStates(std::min(auth_.getState(), PipelineState::SaveOnly),
                              std::min(meta_.getState(), PipelineState::SaveOnly));
        } else {
            lowerStates();
        }
    });
    healthCheck_.stop();
    exceptionSafeWrapper(
        [this] { submitMetaEventNoThrow(makeLifecycleExitEvent(sourceType_, configGuid_, *queueSizes())); });
    if (flushOnStop) {
        exceptionSafeWrapper([this] {
            if (const std::error_code error = flushPipelines()) {
                CORVANE_SLOG(error, "flush on stop failed: error=" << error << " " << error.message());
            }
        });
        exceptionSafeWrapper([this] { lowerStates(); });
    }
    provider_.engine().stop();
}

void IngestInstanceImpl::post(vexil::v1::task<void()> task) {
    mainEngine_.schedule([this, task = std::move(task)]() mutable {
        const RunningInstance running(this);
        task();
    });
}

bool IngestInstanceImpl::isOwnThread() const {
    return tRunningInstance == this;
}

void IngestInstanceImpl::onFolderReleased() {
    orphan_.claimFreedFolder();
}

SourceType IngestInstanceImpl::readSourceType() {
    const std::lock_guard lock(provider_.mutex);
    return provider_.config.setup.ingest.sourceType;
}

IngestInstanceImpl::StringMap IngestInstanceImpl::buildCommonAttributes(const std::string& commonAttributesJson) {
    StringMap attributes = parseStringMap(commonAttributesJson);
    // A start attribute wins over the Session's of the same key.
    for (auto& [key, value] : host_.getAttributes()) attributes.try_emplace(key, std::move(value));
    return attributes;
}

Pipeline::DiscardCallback IngestInstanceImpl::discardCallback() {
    return [this](const std::string& queueName, const std::string& reason, std::uint64_t count, std::uint64_t size) {
        onDiscard(queueName, reason, count, size);
    };
}

void IngestInstanceImpl::wireCallbacks() {
    const auto hook = [this](const std::string& payload, bool identified) {
        return preparePayload(payload, identified);
    };
    for (Pipeline* pipeline : {&meta_, &auth_, &anon_}) pipeline->setPayloadHook(hook);
    const auto debug = [this](const std::string& name, PipelineKind kind, debug::Item item, debug::Action action,
                              debug::Reason reason,
                              std::uint64_t count) { onDebugEvent(name, kind, item, action, reason, count); };
    for (Pipeline* pipeline : {&meta_, &authInvalid_, &auth_, &anonInvalid_, &anon_}) pipeline->setDebugCallback(debug);
    auth_.setErrorCallback([this](std::error_code error, const auto& valid, const auto& invalid) {
        return onErrorFromAuthLine(error, valid, invalid);
    });
    anon_.setErrorCallback([this](std::error_code error, const auto& valid, const auto& invalid) {
        return onErrorFromAnonLine(error, valid, invalid);
    });
    healthCheck_.setMetaEventCallback([this](MetaEvent event) { submitMetaEventNoThrow(std::move(event)); });
}

Pipeline& IngestInstanceImpl::pipeline(PipelineKind kind) {
    switch (kind) {
        case PipelineKind::meta:
            return meta_;
        case PipelineKind::auth_invalid:
            return authInvalid_;
        case PipelineKind::auth:
            return auth_;
        case PipelineKind::anon_invalid:
            return anonInvalid_;
        case PipelineKind::anon:
            return anon_;
    }
    throw makeError(CorvaneError::invalid_argument, "no pipeline of kind " + std::to_string(static_cast<int>(kind)));
}

std::unique_ptr<debug::Statistics> IngestInstanceImpl::queueSizes() {
    return std::make_unique<debug::Statistics>(storageName_, meta_.getNumEvents(), authInvalid_.getNumEvents(),
                                               auth_.getNumEvents(), anonInvalid_.getNumEvents(), anon_.getNumEvents());
}

void IngestInstanceImpl::addCommonAttribute(const char* key, const char* value) {
    CORVANE_SLOG(info, "In addCommonAttribute key=" << text(key) << " value=" << text(value));
    preset_.addCommonAttribute(text(key), text(value));
}

void IngestInstanceImpl::removeCommonAttribute(const char* key) {
    CORVANE_SLOG(info, "In removeCommonAttribute key=" << text(key));
    preset_.removeCommonAttribute(text(key));
}

void IngestInstanceImpl::submitEvent(const char* json, bool batch, bool auth, int validate,
                                     const char* configOverride) {
    submitEventInPipeline(auth ? PipelineKind::auth : PipelineKind::anon, text(json), batch, validate,
                          text(configOverride));
}

void IngestInstanceImpl::submitMetaEvent(MetaEvent event) {
    submitEventInPipeline(PipelineKind::meta, event.json, true, -1, "{}");
}

void IngestInstanceImpl::submitMetaEventNoThrow(MetaEvent event) noexcept {
    try {
        submitMetaEvent(std::move(event));
    } catch (const std::system_error& e) {
        CORVANE_SLOG(error, "Could not store meta event: error=" << e.code() << " " << e.what());
    } catch (const std::exception& e) {
        CORVANE_SLOG(error, "Could not store meta event: " << e.what());
    } catch (...) {
        CORVANE_LOG(error, "Could not store meta event");
    }
}

void IngestInstanceImpl::submitEventInPipeline(PipelineKind kind, const std::string& json, bool batch, int validate,
                                               const std::string& configOverride) {
    CORVANE_SLOG(info, "submit batch=" << (batch ? "1" : "0") << " kind=" << toString(kind) << " validate=" << validate
                                       << " json=" << json);
    try {
        std::string payload = preset_.getEventPayload(json, validate, configOverride);
        pipeline(kind).submitEvent(std::move(payload), batch);
    } catch (const std::system_error& e) {
        statistics_.add(storageName_, kind, debug::Item::event, debug::Action::rejected,
                        debug::reasonFromError(e.code()), 1);
        throw;
    }
    // Also an event that was posted at once rather than stored.
    statistics_.add(storageName_, kind, debug::Item::event, debug::Action::saved, debug::Reason::success, 1);
}

void IngestInstanceImpl::setProfile(std::shared_ptr<service::oru::Profile> profile) {
    if (profile) {
        preset_.setProfile(*profile);
    } else {
        preset_.resetProfile();
    }
}

void IngestInstanceImpl::setSessionGuid(std::string sessionGuid) {
    preset_.setSession(sessionGuid);
}

void IngestInstanceImpl::setZorProfile(StringMap zorProfile) {
    preset_.setZorProfile(zorProfile);
}

Consent IngestInstanceImpl::getConsent() {
    const std::lock_guard lock(provider_.mutex);
    return provider_.config.setup.ingest.consent;
}

Environment IngestInstanceImpl::getEnvironment() {
    const std::lock_guard lock(provider_.mutex);
    return provider_.config.setup.ingest.environment;
}

std::error_code IngestInstanceImpl::flushPipelines() {
    CORVANE_LOG_SCOPE(info, "flush task");
    // Started one after the other, so that they run side by side.
    auto metaFlush = meta_.flush();
    auto anonFlush = anon_.flush();
    auto authFlush = auth_.flush();
    std::error_code result;
    const std::error_code timeout = CorvaneError::timeout;
    for (const auto& [future, name] : {std::pair{&metaFlush, "meta-flush"}, std::pair{&anonFlush, "anon-flush"},
                                       std::pair{&authFlush, "auth-flush"}}) {
        if (const std::error_code error = waitForValue(std::move(*future), timeout, name, kFlushPoll, kNoTimeLimit)) {
            result = error;
        }
    }
    return result;
}

std::error_code IngestInstanceImpl::flush(CompletionCallback callback, void* context) {
    if (!callback) return flushPipelines();
    post([this, callback = std::move(callback), context] {
        const int code = exportResult(flushPipelines());
        CORVANE_LOG_SCOPE(info, "invoke flush completion callback");
        callback(this, code, context);
    });
    return {};
}

}  // namespace corvane
