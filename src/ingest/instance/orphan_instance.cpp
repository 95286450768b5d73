#include "ingest/instance/orphan_instance.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/filesystem/filesystem.h"
#include "core/logging/log.h"
#include "core/utils/delay.h"
#include "core/utils/exception_guard.h"
#include "ingest/instance/instance_folders.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "orphaninstance";

// The first look again at folders passed over comes after a batch interval, but never at once.
constexpr std::chrono::milliseconds kShortestLook{1};

constexpr std::array<PipelineKind, 5> kKindOrder{PipelineKind::meta, PipelineKind::auth_invalid, PipelineKind::auth,
                                                 PipelineKind::anon_invalid, PipelineKind::anon};

const char* emptyMessage(PipelineKind kind) {
    switch (kind) {
        case PipelineKind::meta:
            return "meta is empty";
        case PipelineKind::auth_invalid:
            return "auth invalid is empty";
        case PipelineKind::auth:
            return "auth is empty";
        case PipelineKind::anon_invalid:
            return "anon invalid is empty";
        case PipelineKind::anon:
            return "anon is empty";
    }
    return "queue is empty";
}

}  // namespace

OrphanInstance::OrphanInstance(IngestConfigProvider* provider, std::string configGuid, PipelineServices& services,
                               Pipeline::DiscardCallback discardCallback, Pipeline::PayloadHook payloadHook,
                               Pipeline::ErrorCallback authErrorCallback, Pipeline::ErrorCallback anonErrorCallback,
                               Pipeline::DebugCallback debugCallback)
    : provider_(provider),
      configGuid_(std::move(configGuid)),
      services_(services),
      discardCallback_(std::move(discardCallback)),
      payloadHook_(std::move(payloadHook)),
      authErrorCallback_(std::move(authErrorCallback)),
      anonErrorCallback_(std::move(anonErrorCallback)),
      debugCallback_(std::move(debugCallback)) {
    CORVANE_LOG(info, "Initializing OrphanInstance");
    engine_.schedule([this] { startNewInstance(); });
}

OrphanInstance::~OrphanInstance() {
    retryEngine_.stop();
    engine_.stop();
    reset();
}

void OrphanInstance::setStates(PipelineState authState, PipelineState state) {
    engine_.schedule([this, authState, state] { setStatesTask(authState, state); });
}

void OrphanInstance::claimFreedFolder() {
    engine_.schedule([this] {
        if (!stopped_ && !storage_) startNewInstance();
    });
}

void OrphanInstance::startNewInstance() {
    bool enabled = false;
    {
        const std::lock_guard lock(provider_->mutex);
        enabled = provider_->config.reserved.event.orphanInstanceEnabled;
    }
    if (!enabled) {
        CORVANE_LOG(info, "Orphan instance is disabled");
        return;
    }
    CORVANE_LOG(info, "Starting new orphan instance");
    if (storage_) return;

    storage_ = acquireInstanceFolder(configGuid_, false, passedOver_);
    if (!storage_) {
        scheduleNextLook();
        return;
    }
    if (!buildPipelines()) {
        passOver();
        return;
    }
    applyStates();
    checkIfPipelinesAreEmpty();
}

bool OrphanInstance::buildPipelines() {
    ++claim_;
    std::array<std::unique_ptr<Pipeline>, kKinds> pipelines;
    std::array<QueueState, kKinds> queues{};
    try {
        for (const PipelineKind kind : kKindOrder) {
            const Path folder = getQueueFolder(*storage_, kind, false);
            if (!folder.exists()) continue;
            pipelines[index(kind)] = buildPipeline(kind, folder);
            queues[index(kind)] = QueueState::sending;
        }
    } catch (...) {
        // A queue that cannot be opened now, as when the process is out of file handles for a moment.
        errorFromCurrentException(kLogModule, {"claim", __FILE__, CORVANE_FUNCTION_NAME, __LINE__});
        return false;
    }
    pipelines_ = std::move(pipelines);
    queues_ = queues;
    return true;
}

std::unique_ptr<Pipeline> OrphanInstance::buildPipeline(PipelineKind kind, const Path& queueFolder) {
    auto pipeline = std::make_unique<Pipeline>(provider_, queueFolder, discardCallback_, "orphan", kind, services_);
    pipeline->setDebugCallback(debugCallback_);
    if (kind == PipelineKind::meta || kind == PipelineKind::auth || kind == PipelineKind::anon) {
        pipeline->setPayloadHook(payloadHook_);
    }
    if (kind != PipelineKind::meta)
        pipeline->setErrorCallback(isAuthKind(kind) ? authErrorCallback_ : anonErrorCallback_);
    // Runs on whichever thread found the store empty; the report names the claim it belongs to.
    pipeline->setOnEmptyCallback([this, kind, claim = claim_](bool unreadableLeft) {
        if (!unreadableLeft) CORVANE_LOG(info, "%s", emptyMessage(kind));
        engine_.schedule([this, kind, claim, unreadableLeft] { onQueueEmpty(kind, claim, unreadableLeft); });
    });
    return pipeline;
}

void OrphanInstance::onQueueEmpty(PipelineKind kind, std::uint64_t claim, bool unreadableLeft) {
    // A pipeline of a folder given up since may still report; its queue is not this folder's.
    if (claim != claim_ || !storage_ || queues_[index(kind)] != QueueState::sending) return;
    queues_[index(kind)] = unreadableLeft ? QueueState::passedOver : QueueState::empty;
    checkIfPipelinesAreEmpty();
}

void OrphanInstance::checkIfPipelinesAreEmpty() {
    if (!storage_) return;
    for (const PipelineKind kind : kKindOrder) {
        if (queues_[index(kind)] != QueueState::sending) pipelines_[index(kind)].reset();
    }
    const auto any = [this](QueueState state) { return std::ranges::find(queues_, state) != queues_.end(); };
    if (any(QueueState::sending)) return;
    if (any(QueueState::passedOver)) {
        // Sent as far as it can be now; its parts are not deleted with it.
        passOver();
        return;
    }

    CORVANE_SLOG(info, "Delete: path=" << storage_->toString());
    const bool deleted = Filesystem::remove(*storage_) || Filesystem::removeAll(*storage_);
    storage_.reset();
    if (!deleted) return;
    // A folder has gone: those passed over are worth a prompt look again.
    lookAgainDelay_ = {};
    engine_.schedule([this] { startNewInstance(); });
}

void OrphanInstance::passOver() {
    CORVANE_SLOG(info, "Pass over: path=" << storage_->toString());
    passedOver_.insert(storage_->filename());
    for (auto& pipeline : pipelines_) pipeline.reset();
    storage_.reset();
    engine_.schedule([this] { startNewInstance(); });
}

bool OrphanInstance::applyStates() {
    for (const PipelineKind kind : kKindOrder) {
        if (auto& pipeline = pipelines_[index(kind)]) pipeline->changeState(isAuthKind(kind) ? authState_ : state_);
    }
    if (authState_ != PipelineState::Off) return false;
    // Off discards the auth queues; they will not report empty, yet they are.
    queues_[index(PipelineKind::auth_invalid)] = QueueState::empty;
    queues_[index(PipelineKind::auth)] = QueueState::empty;
    return true;
}

void OrphanInstance::setStatesTask(PipelineState authState, PipelineState state) {
    authState_ = authState;
    state_ = state;
    if (applyStates()) checkIfPipelinesAreEmpty();

    const bool drain = std::max(authState_, state_) == PipelineState::On;
    if (stopped_.exchange(!drain) == !drain) return;
    if (drain) {
        retryEngine_.start();
        startNewInstance();
    } else {
        retryEngine_.stop();
        reset();
    }
}

void OrphanInstance::reset() {
    for (const PipelineKind kind : kKindOrder) pipelines_[index(kind)].reset();
    storage_.reset();
    // The next drain begins a new round.
    passedOver_.clear();
    lookAgainDelay_ = {};
}

void OrphanInstance::scheduleNextLook() {
    if (passedOver_.empty()) {
        scheduleRetry();
        return;
    }
    if (lookAgainDelay_ == std::chrono::milliseconds{}) {
        const std::lock_guard lock(provider_->mutex);
        lookAgainDelay_ = std::max(toDelay(provider_->config.reserved.event.batchInterval), kShortestLook);
    }
    const std::chrono::milliseconds delay = std::min(lookAgainDelay_, kRescanDelay);
    // A folder that stays as it is costs a look less and less often.
    lookAgainDelay_ = std::min(delay * 2, kRescanDelay);
    retryEngine_.schedule(delay, [this] {
        engine_.schedule([this] {
            passedOver_.clear();
            startNewInstance();
        });
    });
}

void OrphanInstance::scheduleRetry() {
    retryEngine_.schedule(kRescanDelay, [this] { engine_.schedule([this] { startNewInstance(); }); });
}

}  // namespace corvane
