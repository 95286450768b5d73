#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "concurrency/future.h"
#include "core/crypt/crypt.h"
#include "core/filesystem/path.h"
#include "core/http/request.h"
#include "core/http/response.h"
#include "core/http/retry_handler.h"
#include "core/utils/task_engine.h"
#include "ingest/event/debug_statistics.h"
#include "ingest/event/pipeline_kind.h"
#include "ingest/event/queue.h"
#include "ingest/pipeline/pipeline_services.h"
#include "ingest/pipeline/pipeline_state.h"
#include "service/config/ingest_config_provider.h"

namespace corvane {

namespace transfer {
class RequestHandle;
}

// One persistent event queue of an ingest instance and everything that sends it. Events are stored (encrypted for
// the meta, auth and anon kinds) on the submitting thread; a serial work engine turns stored events into gzip
// batches, posts them to the ingest service, retries what may be retried and hands failed batches back to the
// owner. Events leave the queue only once the service has taken them, once the service has refused them for good
// (handed to the owner, who stores again what it can), or when an invalid event can never be stored.
//
// Every callback runs on the work engine unless said otherwise, and must not destroy the pipeline.
class Pipeline {
public:
    // Completes a valid event just before it is sent; `identified` is true for the meta and auth kinds.
    using PayloadHook = std::function<std::string(std::string event, bool identified)>;
    // Records one statistic. Also called by the destructor.
    using DebugCallback = std::function<void(std::string storeName, PipelineKind kind, debug::Item item,
                                             debug::Action action, debug::Reason reason, std::uint64_t count)>;
    // Takes back the events of a batch: after a failure that is not retried, with its error, its valid events
    // (decrypted, as stored before the payload hook) and its invalid ones (as stored); after a delivered batch
    // that held invalid events, with no error, no valid events and those. It answers, in the order of `invalid`,
    // the error of each invalid event that it could not store (the empty code for one that it stored; entries
    // past the end of the answer count as stored). The batch leaves the queue when the callback returns or throws:
    // after a throw (other than std::system_error with opt_out, for events that may not be kept) the events of a
    // failed batch count as dropped, and the invalid ones of a delivered batch as refused with that error. Of the
    // invalid events refused, one too big for its queue or refused for the user's opt-out is dropped and counted; any
    // other waits at the back of this queue for another try.
    using ErrorCallback = std::function<std::vector<std::error_code>(
        std::error_code error, const std::vector<std::string>& valid, const std::vector<std::string>& invalid)>;
    // The store was found empty (false), or holding only events of parts that cannot be opened now (true). Also
    // called on the thread that changes the state, and on the timer pool: it must not change this pipeline's state.
    using EmptyCallback = std::function<void(bool unreadableLeft)>;
    // A purge of the store: (display name, reason "Empty", "Expire" or "Overflow", count, folder bytes before
    // it). Called on the pushing thread while the store holds its lock: it must not call into the pipeline.
    using DiscardCallback =
        std::function<void(std::string queueName, std::string reason, std::uint64_t count, std::uint64_t size)>;

    // Opens the store in `queueFolder` (made when missing) with the limits of `kind`, keyed for encryption with
    // the configuration's passphrase. `name` ("main" or "orphan") heads the display name. The pipeline starts
    // SaveOnly. `provider` and `services` must outlive it.
    Pipeline(IngestConfigProvider* provider, const Path& queueFolder, DiscardCallback onDiscard,
             const std::string& name, PipelineKind kind, PipelineServices& services);
    // Leaves the state no higher than SaveOnly and stops both engines. A discard that the Off state asked for is
    // finished, and direct posts not yet answered are stored unless the pipeline is Off. A batch in flight is
    // cancelled and stays queued.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // On starts the batch timer and a batch if one is full; leaving On stops sending at once (an answer still
    // due is dropped and its events stay queued). Off on an auth or auth_invalid pipeline discards what it
    // stores. The same state again does nothing. Any thread.
    void changeState(PipelineState state);
    // As changeState, to `ceiling` when the state is above it; a lower state is kept.
    void lowerState(PipelineState ceiling);
    PipelineState getState() const { return state_.load(); }

    // On the calling thread. Off: throws std::system_error with opt_out. On with `batch` false: posts the event
    // on its own, and stores it only if that post fails. Otherwise the event is in the store when this returns.
    // Throws the store's errors (event_too_big, disk_full, ...), and unknown when the event cannot be encrypted.
    // An empty payload is skipped.
    void submitEvent(std::string payload, bool batch);
    std::uint64_t getNumEvents() const;

    // Set right after construction, before the first change of state.
    void setPayloadHook(PayloadHook hook) { payloadHook_ = std::move(hook); }
    void setDebugCallback(DebugCallback callback) { debugCallback_ = std::move(callback); }
    void setErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }
    void setOnEmptyCallback(EmptyCallback callback) { onEmpty_ = std::move(callback); }

    // Sends what the store holds as the flush begins, batch after batch, without retries. Blocks the caller while a
    // batch is in flight; the future then gives the empty code once those events are sent, precondition_failed when a
    // batch waits for its retry, when events are stored while the state is not On or when what is left cannot be
    // read now, or the error of the first post that failed, whose events stay queued. Any thread but the work
    // engine's.
    vexil::v1::future<std::error_code> flush();

private:
    // The batch whose fields the pipeline holds. Every answer and every resend names the batch it belongs to, and
    // one that names another batch than the current one is dropped untouched.
    using BatchId = std::uint64_t;

    // What became of a batch that failed for good.
    enum class Disposal { dropped, handedBack };

    // What the owner did with the events of a batch.
    struct HandBack {
        // Set when the owner threw: it may have stored some of them, and says not which.
        std::error_code failure;
        // Invalid events that the owner could not store yet, stored again at the back of this queue, and why.
        std::uint64_t keptBack = 0;
        std::error_code keptFor;
    };

    struct DirectPost {
        std::string payload;
        std::shared_ptr<transfer::RequestHandle> handle;
    };

    template <typename Read>
    auto readConfig(Read read) const {
        std::lock_guard lock(provider_->mutex);
        return read(provider_->config);
    }
    std::uint64_t batchSize() const;
    bool encrypts() const;
    void record(debug::Item item, debug::Action action, debug::Reason reason, std::uint64_t count) const;

    // States, submission and the batch trigger.
    template <typename Choose>
    void moveState(Choose choose);
    std::string doEncrypt(const std::string& payload) const;
    void push(const std::string& payload);
    void checkBatchReady(bool useBatchSize);
    void notifyIfEmpty(std::uint64_t count);
    void scheduleBatchTimeout();
    void onBatchTimeout();
    void discardAll();

    // Batch posting.
    void runBatchTask();
    void runForBatch(BatchId batch, const std::function<void()>& step);
    void runBatchStep(const std::function<void()>& step);
    void bailOut();
    void endBatch();
    void doResetState();
    void doInitiateRequest();
    std::vector<std::string> doDecrypt(std::vector<std::string> events) const;
    std::vector<std::string> doFilterInvalidEvents(std::vector<std::string> stored, std::vector<std::string> decrypted);
    std::vector<std::string> doTransformEvents(std::vector<std::string> events) const;
    std::string doBatch(const std::vector<std::string>& events) const;
    http::Request buildRequest(std::string body) const;
    void doPostBatch();
    void onNetworkResponse(BatchId batch, http::Response response);
    void doHandleResponse(const http::Response& response);
    void onDelivered();
    // After a delivery, or when nothing was left to post: the invalid events go to the owner, the batch leaves.
    void settleDelivered();
    // Counts the valid events of the batch as sent.
    void recordSent() const;

    // Retries and failed batches.
    bool doRetry(const http::Response& response);
    bool waitForRetry(BatchId batch, std::int64_t proposedDelayMs, int attempt);
    void onRetryTimeout(BatchId batch);
    Disposal doHandleError();
    HandBack handBack(const std::error_code& error, const std::vector<std::string>& valid,
                      const std::vector<std::string>& invalid);
    // Hands the invalid events of a delivered batch to the owner.
    HandBack handBackInvalid();
    HandBack keepOrDrop(const std::vector<std::string>& invalid, const std::vector<std::error_code>& refusals);

    // Direct posts.
    void scheduleDirectPost(std::string payload);
    void doDirectPost(std::uint64_t id);
    void onDirectPostResponse(std::uint64_t id, const http::Response& response);
    // Throws what the store throws, after counting the event as discarded.
    void storeDirectPost(const std::string& payload);
    void keepUnansweredDirectPosts();

    // Flush.
    struct FlushEnd {
        std::error_code result;
        // The flush stopped before events of parts that cannot be opened now.
        bool unreadableLeft = false;
    };
    std::error_code runFlush(bool retryInProgress);
    FlushEnd flushStore();

    TaskEngine workEngine_{TaskEngine::Kind::serial};
    IngestConfigProvider* const provider_;
    PipelineServices& services_;
    PayloadHook payloadHook_;
    DebugCallback debugCallback_;

    // Serialises the changes of state with the start and stop of the timer engine that go with them.
    std::mutex stateMutex_;
    std::atomic<PipelineState> state_{PipelineState::SaveOnly};

    const std::string displayName_;
    const std::string storeName_;
    const Crypt cipher_;
    const std::unique_ptr<Queue> store_;
    ErrorCallback errorCallback_;
    EmptyCallback onEmpty_;
    const PipelineKind kind_;

    // From the scheduling of a batch until it ends or the state leaves On; a flush holds it while it runs.
    std::atomic<bool> batchInProgress_{false};
    // Events stored by submitEvent, ever; a flush leaves those stored after it began to the next batch.
    std::atomic<std::uint64_t> submitted_{0};
    // Flushes waiting for the batch in flight to end; no other batch starts meanwhile.
    std::atomic<int> flushesWaiting_{0};
    // While the current batch waits for its retry or its resend is in flight.
    std::atomic<bool> retryInProgress_{false};
    // An Off state asked for the store to be cleared and the work engine has not done it yet.
    std::atomic<bool> discardPending_{false};

    // The current batch; touched only by the work engine.
    BatchId currentBatch_ = 0;
    std::uint64_t batchCount_ = 0;
    // Where the current batch's stored events stand, for their pop.
    BatchPlace peeked_;
    std::error_code lastError_;
    std::vector<std::string> validEvents_;
    std::vector<std::string> invalidEvents_;
    http::Request request_;
    std::shared_ptr<transfer::RequestHandle> requestHandle_;
    std::unique_ptr<http::RetryHandler> retryHandler_;

    // Events posted on their own, from their submit until their answer is handled; the destructor stores those
    // still here.
    std::mutex directMutex_;
    std::uint64_t directRequestId_ = 0;
    std::map<std::uint64_t, DirectPost> directPosts_;

    // Fires only the batch timer and the retry timers. Every change away from On stops it, which drops the timers
    // set until then; the change to On starts it again.
    TaskEngine timerEngine_{TaskEngine::Kind::timer};
};

// The name that a pipeline shows in its log lines and gives its store: `name`, then the components of
// `queueFolder` from the last one up to, but not including, `dataRoot`, each after a full stop.
std::string pipelineDisplayName(const std::string& name, const Path& queueFolder, const Path& dataRoot);

}  // namespace corvane
