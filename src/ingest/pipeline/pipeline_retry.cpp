#include <chrono>
#include <utility>

#include "core/http/http_error.h"
#include "core/http/retry_wait.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "ingest/pipeline/pipeline.h"

// Retries of a failed batch, and what becomes of a batch that is not retried.

namespace corvane {

namespace {

constexpr const char* kLogModule = "pipeline";

}  // namespace

bool Pipeline::doRetry(const http::Response& response) {
    if (!retryHandler_) {
        const auto intervals = services_.getRetryIntervals();
        retryHandler_ = std::make_unique<http::RetryHandler>(
            static_cast<int>(intervals.size()), 0,
            [this, batch = currentBatch_](const std::int64_t& proposedDelayMs, const int& attempt) {
                return waitForRetry(batch, proposedDelayMs, attempt);
            });
    }
    // Transport failures, cancellations and the host's own codes are retried, however often they recur.
    if (!http::isHttpError(response.error)) {
        CORVANE_SLOG(info, "add retriable error=" << response.error);
        retryHandler_->addRetriableError(response.error);
    }
    const bool retrying = retryHandler_->shouldRetry(response);
    if (retrying) retryInProgress_ = true;
    return retrying;
}

bool Pipeline::waitForRetry(BatchId batch, std::int64_t proposedDelayMs, int attempt) {
    const std::chrono::milliseconds wait = http::retryWait(services_.getRetryIntervals(), proposedDelayMs, attempt);
    CORVANE_SLOG(info, "Will retry request after " << wait.count() << " milliseconds");
    timerEngine_.schedule(wait, [this, batch] { onRetryTimeout(batch); });
    return true;
}

void Pipeline::onRetryTimeout(BatchId batch) {
    CORVANE_LOG_SCOPE(trace, "Time to retry");
    // Timers fire on the timer pool; the batch belongs to the work engine.
    workEngine_.schedule([this, batch] { runForBatch(batch, [this] { doPostBatch(); }); });
}

// The batch leaves its queue once, whatever its hand-back met: the owner may have stored some of its events again
// before it failed, and a batch kept would send those twice.
Pipeline::Disposal Pipeline::doHandleError() {
    CORVANE_SLOG(error, "name=" << displayName_ << " err=" << lastError_.message());
    if (errorCallback_) {
        if (const std::error_code failure = handBack(lastError_, validEvents_, invalidEvents_).failure) {
            CORVANE_SLOG(warn,
                         "Drop batch: name=" << displayName_ << " reason=not taken back err=" << failure.message());
            record(debug::Item::event, debug::Action::discarded, debug::reasonFromError(failure), batchCount_);
        }
    }
    if (batchCount_ != 0) store_->pop(peeked_);
    return errorCallback_ ? Disposal::handedBack : Disposal::dropped;
}

Pipeline::HandBack Pipeline::handBack(const std::error_code& error, const std::vector<std::string>& valid,
                                      const std::vector<std::string>& invalid) {
    std::vector<std::error_code> refusals;
    try {
        refusals = errorCallback_(error, valid, invalid);
    } catch (...) {
        const std::error_code failure =
            errorFromCurrentException(kLogModule, {"unknown", __FILE__, CORVANE_FUNCTION_NAME, __LINE__});
        // Events refused for the user's opt-out may not be kept; any other refusal leaves them to the caller.
        if (failure == CorvaneError::opt_out) return {};
        return {failure};
    }
    return keepOrDrop(invalid, refusals);
}

Pipeline::HandBack Pipeline::handBackInvalid() {
    if (!errorCallback_ || invalidEvents_.empty()) return {};
    const HandBack back = handBack({}, {}, invalidEvents_);
    if (!back.failure) return back;
    // The service has taken the other events of the batch, so the batch goes whatever the owner did.
    return keepOrDrop(invalidEvents_, std::vector<std::error_code>(invalidEvents_.size(), back.failure));
}

Pipeline::HandBack Pipeline::keepOrDrop(const std::vector<std::string>& invalid,
                                        const std::vector<std::error_code>& refusals) {
    HandBack back;
    for (std::size_t i = 0; i < std::min(invalid.size(), refusals.size()); ++i) {
        std::error_code refusal = refusals[i];
        if (!refusal) continue;
        // An event too big for the owner's queue, or refused for the user's opt-out, would be refused again.
        if (refusal != CorvaneError::event_too_big && refusal != CorvaneError::opt_out) {
            try {
                // As stored, so that the next batch that reaches it finds it invalid again and hands it back.
                push(invalid[i]);
                CORVANE_SLOG(warn, "Keep invalid event: name=" << displayName_ << " err=" << refusal.message());
                ++back.keptBack;
                back.keptFor = refusal;
                continue;
            } catch (...) {
                refusal = errorFromCurrentException(kLogModule, {"unknown", __FILE__, CORVANE_FUNCTION_NAME, __LINE__});
            }
        }
        const debug::Reason reason = debug::reasonFromError(refusal);
        CORVANE_SLOG(warn, "Discard invalid event: reason=" << debug::toString(reason) << " name=" << displayName_);
        record(debug::Item::event, debug::Action::discarded, reason, 1);
    }
    return back;
}

}  // namespace corvane
