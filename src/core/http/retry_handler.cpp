#include "core/http/retry_handler.h"

#include <utility>

#include "core/http/http_error.h"
#include "core/logging/log.h"

namespace corvane::http {
namespace {

constexpr const char* kLogModule = "http";

}  // namespace

RetryHandler::RetryHandler(int maxAttempts, std::int64_t defaultDelayMs, Wait wait)
    : maxAttempts_(maxAttempts), defaultDelayMs_(defaultDelayMs), wait_(std::move(wait)) {
    for (const int status : {408, 429, 500, 502, 503, 504}) retryable_.emplace(status, httpErrorCategory());
}

void RetryHandler::addRetriableError(const std::error_code& code) {
    retryable_.insert(code);
}

bool RetryHandler::shouldRetry(const Response& response) {
    const std::error_code& error = response.error;
    if (error.value() == 0) return false;

    // In 64 bits, so that no Retry-After an int can hold wraps into a negative or short delay.
    std::int64_t delayMs = std::int64_t{response.getRetryAfter()} * 1000;
    if (delayMs < 1) delayMs = defaultDelayMs_;

    if (!retryable_.contains(error)) return false;
    if (wait_(delayMs, attempts_)) {
        ++attempts_;
        return true;
    }
    CORVANE_LOG(info, "Cancelled during wait before retry, erroring out");
    return false;
}

}  // namespace corvane::http
