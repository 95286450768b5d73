// The pipeline states of an instance and what comes back to it from its members and from the Session.

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/http/http_error.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/delay.h"
#include "core/utils/exception_guard.h"
#include "ingest/instance/ingest_instance_impl.h"
#include "ingest/instance/instance_folders.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "ingestinstance";

// Set while this thread stores a disk warning about a purge of the meta queue. The warning goes into that queue,
// where it may start a part and purge again; reporting that purge would store another such warning, and so on
// without end. A purge that a warning about another queue causes is reported: its warning ends the chain.
thread_local bool tStoringMetaPurgeWarning = false;

class StoringMetaPurgeWarning {
public:
    explicit StoringMetaPurgeWarning(bool metaPurge) : previous_(std::exchange(tStoringMetaPurgeWarning, metaPurge)) {}
    ~StoringMetaPurgeWarning() { tStoringMetaPurgeWarning = previous_; }
    StoringMetaPurgeWarning(const StoringMetaPurgeWarning&) = delete;
    StoringMetaPurgeWarning& operator=(const StoringMetaPurgeWarning&) = delete;

private:
    const bool previous_;
};

}  // namespace

void IngestInstanceImpl::setStates(PipelineState state, PipelineState authState) {
    const std::lock_guard lock(statesMutex_);
    applyStates(state, authState);
}

void IngestInstanceImpl::applyStates(PipelineState state, PipelineState authState) {
    const PipelineState general = std::min(state, host_.getMonitorState());
    const PipelineState auth = std::min(authState, general);
    auth_.changeState(auth);
    anon_.changeState(general);
    meta_.changeState(general);
    // The live instance's invalid queues stay SaveOnly: only an orphan instance of a later process sends them.
    orphan_.setStates(auth, general);
}

void IngestInstanceImpl::lowerStates() {
    const std::lock_guard lock(statesMutex_);
    for (Pipeline* pipeline : {&auth_, &anon_, &meta_}) pipeline->lowerState(PipelineState::SaveOnly);
    orphan_.setStates(auth_.getState(), meta_.getState());
}

void IngestInstanceImpl::lowerAuthState() {
    const std::lock_guard lock(statesMutex_);
    auth_.lowerState(PipelineState::SaveOnly);
    orphan_.setStates(auth_.getState(), meta_.getState());
}

void IngestInstanceImpl::refreshState() {
    post([this] { refreshTask(); });
}

void IngestInstanceImpl::onConfigUpdated() {
    refreshState();
}

void IngestInstanceImpl::refreshTask() {
    const Consent consent = getConsent();
    const Environment environment = getEnvironment();
    // From the reading of the identity to the change: a token change either waits for it and lowers it, or
    // comes first and is read.
    const std::lock_guard lock(statesMutex_);
    const PipelineState authState = host_.getAuthState(consent, environment);
    applyStates(host_.getNetworkState(), authState);
}

void IngestInstanceImpl::handleError(std::error_code error) {
    post([this, error] { handleErrorTask(error); });
}

void IngestInstanceImpl::handleErrorTask(const std::error_code& error) {
    if (http::isServerError(error)) {
        lowerStates();
        std::uint64_t pause = 0;
        {
            const std::lock_guard lock(provider_.mutex);
            pause = provider_.config.reserved.event.pauseInterval;
        }
        delayEngine_.schedule(toDelay(pause), [this] { refreshState(); });
    }
    if (http::isForbidden(error)) {
        CORVANE_LOG(error, "Invalid API key will stop the workers");
        lowerStates();
    }
}

std::vector<std::error_code> IngestInstanceImpl::onErrorFromAuthLine(std::error_code error,
                                                                     const std::vector<std::string>& valid,
                                                                     const std::vector<std::string>& invalid) {
    return onErrorFromLine(PipelineKind::auth, PipelineKind::auth_invalid, "auth(_invalid)", error, valid, invalid);
}

std::vector<std::error_code> IngestInstanceImpl::onErrorFromAnonLine(std::error_code error,
                                                                     const std::vector<std::string>& valid,
                                                                     const std::vector<std::string>& invalid) {
    return onErrorFromLine(PipelineKind::anon, PipelineKind::anon_invalid, "anon(_invalid)", error, valid, invalid);
}

std::vector<std::error_code> IngestInstanceImpl::onErrorFromLine(PipelineKind validKind, PipelineKind invalidKind,
                                                                 const char* queues, const std::error_code& error,
                                                                 const std::vector<std::string>& valid,
                                                                 const std::vector<std::string>& invalid) {
    handleError(error);
    CORVANE_SLOG(error, "Resubmitting " << valid.size() << " valid events and " << invalid.size()
                                        << " invalid events at the back of " << queues
                                        << " queues: error=" << error.message());
    // As the pipeline handed them back: decrypted, without the send-time members, and not composed again. Each on
    // its own: the batch leaves its queue whatever becomes of them, so what finds no place is dropped and counted.
    Pipeline& validLine = pipeline(validKind);
    std::uint64_t dropped = 0;
    std::error_code dropError;
    for (const std::string& event : valid) {
        try {
            validLine.submitEvent(event, true);
        } catch (const std::system_error& e) {
            // Told once for all of them below: a full disk refuses every one.
            dropError = e.code();
            ++dropped;
        } catch (...) {
            dropError = errorFromCurrentException(kLogModule, {queues, __FILE__, CORVANE_FUNCTION_NAME, __LINE__});
            ++dropped;
        }
    }
    if (dropped != 0) {
        CORVANE_SLOG(
            error, "Discard valid events: count=" << dropped << " err=" << dropError.message() << " queues=" << queues);
        statistics_.add(storageName_, validKind, debug::Item::event, debug::Action::discarded,
                        debug::reasonFromError(dropError), dropped);
    }
    if (invalid.empty()) return {};

    // Each on its own: the pipeline keeps or drops what was refused, and must not find the others twice.
    Pipeline& invalidLine = pipeline(invalidKind);
    std::vector<std::error_code> refusals(invalid.size());
    std::uint64_t stored = 0;
    std::uint64_t refusedForGood = 0;
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        try {
            invalidLine.submitEvent(invalid[i], true);
            ++stored;
        } catch (...) {
            refusals[i] = errorFromCurrentException(kLogModule, {queues, __FILE__, CORVANE_FUNCTION_NAME, __LINE__});
            refusedForGood += refusals[i] == CorvaneError::event_too_big || refusals[i] == CorvaneError::opt_out;
        }
    }
    // An event refused for now comes back with a later batch; it is reported once it is stored or dropped.
    if (stored + refusedForGood != 0) {
        submitMetaEventNoThrow(makeLifecycleEvent(sourceType_, "warn", "decrypt", stored + refusedForGood));
    }
    if (stored != 0) {
        statistics_.add(storageName_, invalidKind, debug::Item::event, debug::Action::saved, debug::Reason::success,
                        stored);
    }
    return refusals;
}

void IngestInstanceImpl::onDiscard(const std::string& queueName, const std::string& reason, std::uint64_t count,
                                   std::uint64_t size) {
    const PipelineKind kind = pipelineKindFromName(queueName);
    if (tStoringMetaPurgeWarning && kind == PipelineKind::meta) {
        CORVANE_SLOG(debug, "No disk warning for a purge that a disk warning caused: name=" << queueName);
    } else {
        MetaEvent event = makeDiskWarningEvent(queueName, reason, count, size);
        // The purging store holds its lock, and it may be the meta store itself: the warning is stored later.
        post([this, event = std::move(event), metaPurge = kind == PipelineKind::meta]() mutable {
            const StoringMetaPurgeWarning storing(metaPurge);
            submitMetaEvent(std::move(event));
        });
    }
    statistics_.add(storageName_, kind, debug::Item::event, debug::Action::discarded, debug::Reason::filesize, count);
}

void IngestInstanceImpl::onDebugEvent(const std::string& name, PipelineKind kind, debug::Item item,
                                      debug::Action action, debug::Reason reason, std::uint64_t count) {
    statistics_.add(name, kind, item, action, reason, count);
}

std::string IngestInstanceImpl::preparePayload(const std::string& payload, bool identified) {
    return preset_.finalizePayload(payload, identified);
}

service::config::ingest::Config IngestInstanceImpl::onFetchConfig(const std::string& configGuid) {
    CORVANE_SLOG(debug, "Fetch config for configGuid=" << configGuid);
    return host_.getIngestConfig(configGuid_);
}

void IngestInstanceImpl::reportError(int code) {
    CORVANE_LOG_SCOPE(info, "reportError: e=" << code);
    if (errorCallback_ != nullptr) errorCallback_(code);
}

}  // namespace corvane
