#include <sstream>
#include <utility>

#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "core/utils/wait_for.h"
#include "ingest/pipeline/pipeline.h"
#include "ingest/pipeline/pipeline_http.h"

// The flush: the whole store, batch after batch, each post awaited on the work engine, without retries.

namespace corvane {

namespace {

constexpr const char* kLogModule = "pipeline";

}  // namespace

vexil::v1::future<std::error_code> Pipeline::flush() {
    std::ostringstream name;
    name << "in-process batch (name=" << displayName_ << ")";
    // Waits while a batch is in flight, unless that batch waits for its retry, which the flush refuses at once.
    bool retrying = false;
    // While a flush waits, no new batch takes the flag: a chain of full batches would otherwise keep it for ever.
    ++flushesWaiting_;
    waitFor(
        [this, &retrying] {
            retrying = retryInProgress_.load();
            if (retrying) return true;
            bool expected = false;
            return batchInProgress_.compare_exchange_strong(expected, true);
        },
        name.str(), std::chrono::milliseconds(1), kNoTimeLimit);
    --flushesWaiting_;
    return workEngine_.schedule([this, retrying] { return runFlush(retrying); });
}

std::error_code Pipeline::runFlush(bool retryInProgress) {
    FlushEnd end;
    try {
        if (retryInProgress) throw makeError(CorvaneError::precondition_failed, "retry is in progress");
        end = flushStore();
    } catch (...) {
        end.result = errorFromCurrentException(kLogModule, {"unknown", __FILE__, CORVANE_FUNCTION_NAME, __LINE__});
    }
    const std::error_code result = end.result;
    // The flag of a batch that waits for its retry stays with that batch.
    if (!retryInProgress) {
        doResetState();
        batchInProgress_ = false;
        // What came while the flush sent goes with the next batch; a failed flush leaves the store as it found it.
        if (!result) checkBatchReady(true);
    }
    if (!result) {
        CORVANE_SLOG(info, "flush succeeded for name=" << displayName_);
    } else if (end.unreadableLeft) {
        // The store reports the parts that cannot be opened, once a minute; a host that flushes again and again
        // while they stay so would otherwise find its log filled with this line.
        CORVANE_SLOG(info, "flush failed for name=" << displayName_ << "with code=" << result.value()
                                                    << " error=" << result.message());
    } else {
        CORVANE_SLOG(error, "flush failed for name=" << displayName_ << "with code=" << result.value()
                                                     << " error=" << result.message());
    }
    return result;
}

Pipeline::FlushEnd Pipeline::flushStore() {
    // Invalid events that their owner could not store yet wait at the back of the queue; meeting them again in
    // this flush would only repeat the refusal, so the flush ends before them with its reason.
    std::uint64_t keptBack = 0;
    std::error_code keptFor;
    // The flush sends what the store held as it began. Events submitted from then on queue up behind those and go
    // with the next batch or flush, so that a flush ends however fast events come; a batch may take some along.
    const std::uint64_t submittedBefore = submitted_.load();
    for (;;) {
        CORVANE_SLOG(info, "flush iteration: name=" << displayName_);
        if (store_->size() <= keptBack + (submitted_.load() - submittedBefore)) return {keptFor};
        if (state_.load() != PipelineState::On) throw makeError(CorvaneError::precondition_failed, "state is not on");
        doResetState();
        PeekedBatch peeked = store_->peek(batchCount_);
        std::vector<std::string> stored = std::move(peeked.events);
        peeked_ = std::move(peeked.place);
        batchCount_ = stored.size();
        // A store that counts events but gives none holds only parts that cannot be opened now: their events
        // cannot be sent now, and trying again here would keep this loop going for ever.
        if (stored.empty()) return {make_error_code(CorvaneError::precondition_failed), true};
        std::vector<std::string> decrypted = doDecrypt(stored);
        std::vector<std::string> valid = doFilterInvalidEvents(std::move(stored), std::move(decrypted));
        // Invalid events alone leave nothing to post.
        if (!valid.empty()) {
            request_ = buildRequest(doBatch(doTransformEvents(std::move(valid))));
            const http::Response response = doPost(services_.getTransferEngine(), request_, displayName_);
            lastError_ = response.error;
            logHTTPResponse(response, displayName_);
            if (lastError_) return {lastError_};
        }
        if (const HandBack back = handBackInvalid(); back.keptBack != 0) {
            keptBack += back.keptBack;
            keptFor = back.keptFor;
        }
        store_->pop(peeked_);
        recordSent();
    }
}

}  // namespace corvane
