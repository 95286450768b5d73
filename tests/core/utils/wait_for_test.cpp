#include "core/utils/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/future.h"
#include "core/types/error.h"
#include "support/capture_logger.h"

namespace {

using namespace std::chrono_literals;
using corvane::CorvaneError;
using corvane::kNoTimeLimit;
using corvane::waitFor;
using corvane::waitForValue;

TEST(WaitFor, ReturnsAtTheFirstTrueOrWhenTheLimitIsSpent) {
    const std::string begin = "Begin wait for job to be complete";
    const std::string reminder = "waiting for job to be complete";
    const std::string end = "End wait for job to be complete";
    const struct {
        int trueOnCall;  // 0: never
        std::chrono::milliseconds limit;
        bool result;
        int calls;
        std::vector<std::string> messages;
    } cases[] = {
        {1, kNoTimeLimit, true, 1, {begin, end}},           {2, kNoTimeLimit, true, 2, {begin, reminder, end}},
        {3, kNoTimeLimit, true, 3, {begin, reminder, end}}, {0, 0ms, false, 1, {begin, end}},
        {0, 3ms, false, 4, {begin, reminder, end}},
    };
    for (const auto& c : cases) {
        corvane::test::CaptureLogger log(corvane::LogLevel::info);
        int calls = 0;
        const bool result = waitFor([&] { return ++calls == c.trueOnCall; }, "job", 1ms, c.limit);
        EXPECT_EQ(result, c.result) << c.trueOnCall << " " << c.limit.count();
        EXPECT_EQ(calls, c.calls) << c.trueOnCall << " " << c.limit.count();
        EXPECT_EQ(log.messages(), c.messages) << c.trueOnCall << " " << c.limit.count();
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.level, static_cast<int>(corvane::LogLevel::info));
            EXPECT_EQ(line.module, "utils");
            EXPECT_EQ(line.function, "corvane::waitFor");
        }
    }
}

TEST(WaitFor, APredicateThatClaimsAFlagKeepsWhatItClaimed) {
    // The shape of a flush waiting for the batch in flight: the predicate takes the batch flag once it is free.
    std::atomic<bool> batchInProgress = true;
    std::jthread batch([&] {
        std::this_thread::sleep_for(5ms);
        batchInProgress = false;
    });
    int claims = 0;
    const bool claimed = waitFor(
        [&] {
            bool expected = false;
            if (!batchInProgress.compare_exchange_strong(expected, true)) return false;
            ++claims;
            return true;
        },
        "in-process batch (name=anon)", 1ms, kNoTimeLimit);
    EXPECT_TRUE(claimed);
    EXPECT_EQ(claims, 1);
    EXPECT_TRUE(batchInProgress);
}

TEST(WaitFor, PassesOnWhatThePredicateThrowsAndStillEndsItsRecord) {
    corvane::test::CaptureLogger log(corvane::LogLevel::info);
    EXPECT_THROW(waitFor([]() -> bool { throw std::runtime_error("broken"); }, "job", 1ms, kNoTimeLimit),
                 std::runtime_error);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Begin wait for job to be complete", "End wait for job to be complete"}));
}

// A future whose task the test runs on a thread of its own after `delay`.
struct DelayedFuture {
    vexil::v1::future<std::error_code> future;
    std::jthread runner;
};

template <typename F>
DelayedFuture completeLater(std::chrono::milliseconds delay, F&& function) {
    auto [task, future] = vexil::v1::make_packaged_task<std::error_code()>(std::forward<F>(function));
    return {future, std::jthread([delay, task = std::move(task)]() mutable {
                std::this_thread::sleep_for(delay);
                task();
            })};
}

TEST(WaitForValue, GivesTheValueTheExceptionOrTheFallback) {
    const std::error_code timeout = CorvaneError::timeout;
    {
        auto later = completeLater(5ms, [] { return std::error_code(CorvaneError::oru_unauthorized); });
        EXPECT_EQ(waitForValue(later.future, timeout, "meta-flush", 1ms, kNoTimeLimit),
                  std::error_code(CorvaneError::oru_unauthorized));
    }
    {
        auto later = completeLater(5ms, []() -> std::error_code { throw std::runtime_error("flush failed"); });
        EXPECT_THROW(waitForValue(later.future, timeout, "anon-flush", 1ms, kNoTimeLimit), std::runtime_error);
    }
    {
        auto later = completeLater(200ms, [] { return std::error_code(); });
        EXPECT_EQ(waitForValue(later.future, timeout, "auth-flush", 1ms, 5ms), timeout);
    }
}

}  // namespace
