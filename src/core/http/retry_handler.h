#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <system_error>

#include "core/http/response.h"

namespace corvane::http {

// Decides whether a failed exchange is retried and after how long, and counts the retries granted. There is no
// attempt limit: a retryable failure is retried for as long as the owner's wait function arranges it.
class RetryHandler {
public:
    // Called with the proposed delay in milliseconds and the attempt index (the retries granted so far); returns
    // true once it has arranged the retry, false to abandon it.
    using Wait = std::function<bool(const std::int64_t& delayMs, const int& attempt)>;

    // Retries 408, 429, 500, 502, 503 and 504 of http_error until more codes are added.
    RetryHandler(int maxAttempts, std::int64_t defaultDelayMs, Wait wait);

    // Makes a failure of exactly this category and value retryable.
    void addRetriableError(const std::error_code& code);

    // False for an answer without error or with a code that is not retryable. Otherwise asks the wait function,
    // with the answer's Retry-After in milliseconds or, when that is below 1, the default delay, and counts the
    // attempt when it agrees.
    bool shouldRetry(const Response& response);

    int attempts() const { return attempts_; }
    int maxAttempts() const { return maxAttempts_; }

private:
    int attempts_ = 0;
    int maxAttempts_;
    std::int64_t defaultDelayMs_;
    std::set<std::error_code> retryable_;
    Wait wait_;
};

}  // namespace corvane::http
