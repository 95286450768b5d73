/*
 * Checks when a failed response is retried and which delay is proposed first. A response made by
 * `answer` goes to shouldRetry, which looks at its error and, if that is retriable, calls the wait
 * function with a delay and the current attempt number. The wait function's answer becomes the
 * result, and only an agreed wait raises the attempt count. The handler keeps that count between
 * calls, so the table tests make a new Fixture for each case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/http/http_error.h"
#include "core/http/retry_handler.h"
#include "core/types/error.h"
#include "support/capture_logger.h"

using corvane::http::Response;
using corvane::http::RetryHandler;

namespace {

struct WaitCall {
    std::int64_t delayMs;
    int attempt;
};

// A handler whose wait function records its calls and answers `agree`.
struct Fixture {
    std::vector<WaitCall> calls;
    bool agree = true;
    // The handler gets a maximum of 4 attempts, a default delay of 0 ms and the wait function. The
    // lambda captures `this`, so a copied Fixture would go on recording into the original's
    // `calls`.
    RetryHandler handler{4, 0, [this](const std::int64_t& delayMs, const int& attempt) {
                             calls.push_back({delayMs, attempt});
                             return agree;
                         }};
};

Response answer(int status, const char* retryAfter = nullptr) {
    Response response(0);
    // setStatus also records the HTTP error for 400 to 599, and shouldRetry needs that error: a
    // 200 made here carries none and is not retried.
    response.setStatus(status);
    if (retryAfter != nullptr) response.setHeader("Retry-After", retryAfter);
    return response;
}

}  // namespace

// The retriable statuses form a list, not a range: 500 and 502 to 504 are in it, 501 and 505 are
// not. For a status outside it the wait function is not even called, and the count stays at 0.
TEST(RetryHandler, RetriesOnlyTransientStatuses) {
    const struct {
        int status;
        bool retried;
    } cases[] = {{408, true},  {429, true},  {500, true},  {502, true},  {503, true},  {504, true},
                 {400, false}, {401, false}, {403, false}, {404, false}, {501, false}, {505, false}};
    for (auto [status, retried] : cases) {
        Fixture f;
        EXPECT_EQ(f.handler.shouldRetry(answer(status)), retried) << status;
        EXPECT_EQ(f.calls.size(), retried ? 1u : 0u) << status;
        EXPECT_EQ(f.handler.attempts(), retried ? 1 : 0) << status;
    }
}

TEST(RetryHandler, AnswerWithoutErrorIsNotRetried) {
    Fixture f;
    EXPECT_FALSE(f.handler.shouldRetry(answer(200)));
    EXPECT_FALSE(f.handler.shouldRetry(Response(0)));
    EXPECT_TRUE(f.calls.empty());
}

// Retry-After is in seconds and the proposal in milliseconds, so "120" becomes 120000. A negative
// or unreadable value does not block the retry but ends at the default delay, here 0.
TEST(RetryHandler, ProposesRetryAfterInMillisecondsOrTheDefault) {
    const struct {
        const char* retryAfter;
        std::int64_t delayMs;
    } cases[] = {
        {nullptr, 0},
        {"120", 120000},
        {"0", 0},
        {"-5", 0},
        {"soon", 0},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
        // Beyond what a 32-bit product holds: the wait is still the whole Retry-After.
        {"2147484", 2147484000},
        {"2147483647", 2147483647000},
    };
    for (auto [retryAfter, delayMs] : cases) {
        corvane::test::CaptureLogger log(corvane::LogLevel::off);
        Fixture f;
        ASSERT_TRUE(f.handler.shouldRetry(answer(503, retryAfter))) << retryAfter;
        ASSERT_EQ(f.calls.size(), 1u);
        EXPECT_EQ(f.calls[0].delayMs, delayMs) << (retryAfter ? retryAfter : "(none)");
    }

    std::vector<std::int64_t> delays;
    RetryHandler withDefault(4, 2500, [&](const std::int64_t& delayMs, const int&) {
        delays.push_back(delayMs);
        return true;
    });
    withDefault.shouldRetry(answer(503));
    // The header takes the place of the default instead of adding to it: 3 s gives 3000, not 5500.
    withDefault.shouldRetry(answer(503, "3"));
    EXPECT_EQ(delays, (std::vector<std::int64_t>{2500, 3000}));
}

TEST(RetryHandler, AddedCodesMatchByCategoryAndValue) {
    Fixture f;
    const std::error_code offline = corvane::CorvaneHttpError::offline;
    Response failed(0);
    failed.setError(offline);
    EXPECT_FALSE(f.handler.shouldRetry(failed));

    f.handler.addRetriableError(offline);
    // Adding the same code twice is harmless: the next shouldRetry still makes a single wait call.
    f.handler.addRetriableError(offline);
    EXPECT_TRUE(f.handler.shouldRetry(failed));

    // The same value in another category is a different failure.
    Response other(0);
    other.setError({7, corvane::corvaneErrorCategory()});
    EXPECT_FALSE(f.handler.shouldRetry(other));
    // The one call belongs to the accepted retry; neither the refusal before the code was added
    // nor the one after reached the wait function.
    EXPECT_EQ(f.calls.size(), 1u);
}

// The wait function sees the count before it is raised, so seven retries pass attempts 0 to 6. The
// maximum of 4 is only reported by maxAttempts; shouldRetry does not enforce it, so stopping is up
// to the wait function or the caller.
TEST(RetryHandler, CountsAttemptsWithoutLimit) {
    Fixture f;
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(f.handler.shouldRetry(answer(429)));
    ASSERT_EQ(f.calls.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f.calls[i].attempt, i);
    EXPECT_EQ(f.handler.attempts(), 7);
    EXPECT_EQ(f.handler.maxAttempts(), 4);
}

TEST(RetryHandler, RefusedWaitAbandonsTheRetry) {
    corvane::test::CaptureLogger log;
    Fixture f;
    ASSERT_TRUE(f.handler.shouldRetry(answer(503)));
    f.agree = false;
    EXPECT_FALSE(f.handler.shouldRetry(answer(503)));
    // The refused wait was offered as attempt 1 but did not raise the count, which still shows the
    // single agreed retry.
    EXPECT_EQ(f.handler.attempts(), 1);
    ASSERT_EQ(f.calls.size(), 2u);
    EXPECT_EQ(f.calls[1].attempt, 1);
    const auto lines = log.find("Cancelled during wait before retry, erroring out");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, static_cast<int>(corvane::LogLevel::info));
    EXPECT_EQ(lines[0].module, "http");
}
