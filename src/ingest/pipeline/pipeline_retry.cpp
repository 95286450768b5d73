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

Pipeline::Disposal Pipeline::doHandleError() {
    CORVANE_SLOG(error, "name=" << displayName_ << " err=" << lastError_.message());
    if (errorCallback_ && handBack(lastError_, validEvents_, invalidEvents_)) return Disposal::kept;
    if (batchCount_ != 0) store_->pop(batchCount_);
    return errorCallback_ ? Disposal::handedBack : Disposal::dropped;
}

std::error_code Pipeline::handBack(const std::error_code& error, const std::vector<std::string>& valid,
                                   const std::vector<std::string>& invalid) const {
    try {
        errorCallback_(error, valid, invalid);
        return {};
    } catch (...) {
        const std::error_code failure =
            errorFromCurrentException(kLogModule, {"unknown", __FILE__, CORVANE_FUNCTION_NAME, __LINE__});
        // Events refused for the user's opt-out may not be kept; any other refusal leaves them queued here.
        if (failure == CorvaneError::opt_out) return {};
        CORVANE_SLOG(warn, "Keep batch: name=" << displayName_ << " reason=not taken back");
        return failure;
    }
}

}  // namespace corvane
