#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "core/filesystem/locked_path.h"
#include "core/utils/task_engine.h"
#include "ingest/event/pipeline_kind.h"
#include "ingest/pipeline/pipeline.h"
#include "service/config/ingest_config_provider.h"

namespace corvane {

// Sends what ended instances of the same configuration left behind. It claims one instance folder that nobody
// holds, runs a pipeline for each queue folder in it while the live instance may send, deletes the folder once
// every queue is empty and claims the next; with none to claim it looks again after half an hour. What its
// pipelines cannot deliver, and the invalid events they split off, go to the live instance's queues through the
// live instance's callbacks.
//
// A claim is made whole or not at all: a folder of which one pipeline cannot be built is released at once. A queue
// found holding nothing but parts that cannot be opened now loses its pipeline, and once no queue of its folder
// sends, the folder is released as it is. Either folder is passed over, so that it holds back no other, and looked
// at again, with every queue anew, once no other is left: after a batch interval, and half as often each time
// that it is passed over again, up to the half-hourly look.
//
// Every field is read and written on `engine_` only, apart from construction and destruction.
class OrphanInstance {
public:
    // The live instance's provider, services and callbacks; the provider and services must outlive this.
    OrphanInstance(IngestConfigProvider* provider, std::string configGuid, PipelineServices& services,
                   Pipeline::DiscardCallback discardCallback, Pipeline::PayloadHook payloadHook,
                   Pipeline::ErrorCallback authErrorCallback, Pipeline::ErrorCallback anonErrorCallback,
                   Pipeline::DebugCallback debugCallback);
    // Releases the claimed folder with whatever it still holds.
    ~OrphanInstance();
    OrphanInstance(const OrphanInstance&) = delete;
    OrphanInstance& operator=(const OrphanInstance&) = delete;

    // The states of the auth queues and of the others. The folders are drained while either is On. Returns at
    // once; the change is made on the orphan's engine.
    void setStates(PipelineState authState, PipelineState state);
    // A folder of the configuration may have been released: while draining with none claimed, looks for one now
    // rather than at the next rescan. Returns at once.
    void claimFreedFolder();

private:
    static constexpr std::size_t kKinds = 5;
    static constexpr std::chrono::milliseconds kRescanDelay{1800000};

    static std::size_t index(PipelineKind kind) { return static_cast<std::size_t>(kind); }
    static bool isAuthKind(PipelineKind kind) {
        return kind == PipelineKind::auth || kind == PipelineKind::auth_invalid;
    }

    // What the orphan knows of one queue of the claimed folder.
    enum class QueueState {
        // Missing, found empty or discarded; it has no pipeline.
        empty,
        // Its pipeline sends what it holds.
        sending,
        // Found holding only parts that cannot be opened now; it has no pipeline, and waits for the next claim.
        passedOver,
    };

    void startNewInstance();
    // Builds the pipelines of the claimed folder; false, with none built, when one of them cannot be.
    bool buildPipelines();
    std::unique_ptr<Pipeline> buildPipeline(PipelineKind kind, const Path& queueFolder);
    void onQueueEmpty(PipelineKind kind, std::uint64_t claim, bool unreadableLeft);
    void checkIfPipelinesAreEmpty();
    // Releases the claimed folder as it is, not to be claimed again before the next look, and claims the next.
    void passOver();
    // Gives each pipeline its state; true when the auth queues are Off, which discards what they hold.
    bool applyStates();
    void setStatesTask(PipelineState authState, PipelineState state);
    void reset();
    void scheduleRetry();
    // With folders passed over, looks at them again after `lookAgainDelay_`; otherwise at the half-hourly look.
    void scheduleNextLook();

    TaskEngine engine_{TaskEngine::Kind::serial};
    IngestConfigProvider* const provider_;
    const std::string configGuid_;
    PipelineServices& services_;
    const Pipeline::DiscardCallback discardCallback_;
    const Pipeline::PayloadHook payloadHook_;
    const Pipeline::ErrorCallback authErrorCallback_;
    const Pipeline::ErrorCallback anonErrorCallback_;
    const Pipeline::DebugCallback debugCallback_;

    PipelineState authState_ = PipelineState::SaveOnly;
    PipelineState state_ = PipelineState::SaveOnly;
    // True while the orphan does not drain.
    std::atomic<bool> stopped_{true};
    // By kind, of the claimed folder.
    std::array<QueueState, kKinds> queues_{};
    // Folders passed over since the last look at them; not claimed until the next.
    std::set<std::string> passedOver_;
    // Until the next look at the folders passed over; none for the first, which comes after a batch interval.
    std::chrono::milliseconds lookAgainDelay_{0};
    std::unique_ptr<LockedPath> storage_;
    // Counts the claims, so that an empty report of an earlier folder's pipeline is told from one of this one.
    std::uint64_t claim_ = 0;
    std::array<std::unique_ptr<Pipeline>, kKinds> pipelines_;

    // Fires only the delayed rescan.
    TaskEngine retryEngine_{TaskEngine::Kind::timer};
};

}  // namespace corvane
