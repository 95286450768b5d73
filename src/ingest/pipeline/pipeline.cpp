#include "ingest/pipeline/pipeline.h"

#include <algorithm>
#include <utility>

#include "core/filesystem/filesystem.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/delay.h"
#include "core/utils/exception_guard.h"
#include "ingest/event/event_store.h"
#include "ingest/pipeline/pipeline_http.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "pipeline";

bool isEncryptedKind(PipelineKind kind) {
    return kind == PipelineKind::meta || kind == PipelineKind::auth || kind == PipelineKind::anon;
}

// The auth lines hold what the user may refuse; turning them Off forgets what they stored.
bool discardsWhenOff(PipelineKind kind) {
    return kind == PipelineKind::auth || kind == PipelineKind::auth_invalid;
}

EventStore::Config storeConfig(const service::config::ingest::FileRotation& limits, PipelineKind kind,
                               std::string name) {
    if (isEncryptedKind(kind)) {
        return {std::move(name), limits.eventFileRotationSize, limits.eventFolderSize, limits.eventFileRetentionPeriod};
    }
    return {std::move(name), limits.invalidEventFileRotationSize, limits.invalidEventFolderSize,
            limits.invalidEventFileRetentionPeriod};
}

}  // namespace

std::string pipelineDisplayName(const std::string& name, const Path& queueFolder, const Path& dataRoot) {
    std::string displayName = name;
    for (Path folder = queueFolder; !(folder == dataRoot);) {
        const std::string last = folder.filename();
        if (last.empty()) break;
        displayName += "." + last;
        folder = folder.parentPath();
    }
    return displayName;
}

Pipeline::Pipeline(IngestConfigProvider* provider, const Path& queueFolder, DiscardCallback onDiscard,
                   const std::string& name, PipelineKind kind, PipelineServices& services)
    : provider_(provider),
      services_(services),
      displayName_(pipelineDisplayName(name, queueFolder, Filesystem::getDataPath(false))),
      storeName_(queueFolder.parentPath().filename()),
      // The key is derived once: a later change of the passphrase reaches only pipelines built after it.
      cipher_(readConfig([](const auto& config) { return config.reserved.security.encryptionPassphrase; })),
      store_(EventStore::create(queueFolder, std::move(onDiscard),
                                storeConfig(readConfig([](const auto& config) { return config.reserved.filerotation; }),
                                            kind, displayName_))),
      kind_(kind) {
    CORVANE_SLOG(info, "Open pipeline: num_events=" << store_->size() << " name=" << displayName_);
}

Pipeline::~Pipeline() {
    lowerState(PipelineState::SaveOnly);
    workEngine_.stop();
    timerEngine_.stop();
    // A host thread may hold the last reference to a handle; cancelling here, rather than relying on the release,
    // makes sure that no answer reaches this pipeline once it is gone.
    cancelRequest(requestHandle_);
    if (discardPending_.exchange(false)) exceptionSafeWrapper([this] { discardAll(); });
    keepUnansweredDirectPosts();
    CORVANE_SLOG(info, "Close pipeline: num_events=" << store_->size() << " name=" << displayName_);
}

std::uint64_t Pipeline::getNumEvents() const {
    return store_->size();
}

std::uint64_t Pipeline::batchSize() const {
    return readConfig([](const auto& config) { return config.reserved.event.batchSize; });
}

bool Pipeline::encrypts() const {
    return isEncryptedKind(kind_) &&
           readConfig([](const auto& config) { return config.reserved.security.encryptionEnabled; });
}

void Pipeline::record(debug::Item item, debug::Action action, debug::Reason reason, std::uint64_t count) const {
    if (debugCallback_) debugCallback_(storeName_, kind_, item, action, reason, count);
}

void Pipeline::changeState(PipelineState state) {
    moveState([state](PipelineState) { return state; });
}

void Pipeline::lowerState(PipelineState ceiling) {
    moveState([ceiling](PipelineState current) { return std::min(current, ceiling); });
}

template <typename Choose>
void Pipeline::moveState(Choose choose) {
    std::unique_lock lock(stateMutex_);
    const PipelineState previous = state_.load();
    const PipelineState next = choose(previous);
    if (next == previous) return;
    state_ = next;
    CORVANE_SLOG(info, "Change state: name=" << displayName_ << " state=" << next);
    if (next == PipelineState::On) {
        // The timers first: the batch started below may ask for its retry timer at once.
        timerEngine_.start();
        scheduleBatchTimeout();
        lock.unlock();
        checkBatchReady(true);
        return;
    }
    timerEngine_.stop();
    batchInProgress_ = false;
    retryInProgress_ = false;
    lock.unlock();
    if (next == PipelineState::Off && discardsWhenOff(kind_)) {
        CORVANE_SLOG(warn, "Discard all events: reason=optout name=" << displayName_);
        discardPending_ = true;
        workEngine_.schedule([this] { discardAll(); });
    }
}

void Pipeline::discardAll() {
    discardPending_ = false;
    const std::uint64_t count = store_->size();
    store_->clear();
    record(debug::Item::event, debug::Action::discarded, debug::Reason::optOut, count);
}

void Pipeline::submitEvent(std::string payload, bool batch) {
    CORVANE_SLOG(debug,
                 "Submit event: name=" << displayName_ << " batch=" << (batch ? 1 : 0) << " payload=" << payload);
    if (payload.empty()) {
        CORVANE_SLOG(warn, "Skip empty event: name=" << displayName_);
        return;
    }
    const PipelineState state = state_.load();
    if (state == PipelineState::Off) throw makeError(CorvaneError::opt_out, "pipeline is in off state");
    if (state == PipelineState::On && !batch) {
        scheduleDirectPost(std::move(payload));
        return;
    }
    push(doEncrypt(payload));
    ++submitted_;
    checkBatchReady(true);
}

std::string Pipeline::doEncrypt(const std::string& payload) const {
    if (!encrypts()) return payload;
    std::string encrypted = cipher_.encrypt(payload);
    // The cipher answers a failure with nothing; storing that would lose the event behind a success.
    if (encrypted.empty()) throw makeError(CorvaneError::unknown, "the event could not be encrypted");
    return encrypted;
}

void Pipeline::push(const std::string& payload) {
    CORVANE_SLOG(debug, "Push: name=" << displayName_);
    store_->push(payload);
}

void Pipeline::checkBatchReady(bool useBatchSize) {
    const std::uint64_t threshold = useBatchSize ? batchSize() : 1;
    const std::uint64_t count = store_->size();
    const bool ready = state_.load() == PipelineState::On && count >= threshold;
    // The exchange lets exactly one of several checking threads schedule the batch. A waiting flush goes first.
    if (ready && flushesWaiting_.load() == 0 && !batchInProgress_.load() && !batchInProgress_.exchange(true)) {
        workEngine_.schedule([this] { runBatchTask(); });
    }
    notifyIfEmpty(count);
}

void Pipeline::notifyIfEmpty(std::uint64_t count) {
    if (count == 0 && onEmpty_) onEmpty_(false);
}

void Pipeline::scheduleBatchTimeout() {
    const std::uint64_t interval = readConfig([](const auto& config) { return config.reserved.event.batchInterval; });
    timerEngine_.schedule(toDelay(interval), [this] { onBatchTimeout(); });
}

void Pipeline::onBatchTimeout() {
    CORVANE_LOG_SCOPE(trace, "onBatchTimeout");
    checkBatchReady(false);
    scheduleBatchTimeout();
}

}  // namespace corvane
