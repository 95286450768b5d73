#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "concurrency/default_executor.h"
#include "concurrency/pool_timer.h"
#include "support/gate.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using corvane::test::Gate;
using vexil::v1::detail::default_executor;
using vexil::v1::detail::pool_timer;
using Clock = std::chrono::steady_clock;

TEST(WorkPool, RunsEveryTaskOnceWithAThreadForEachTaskThatBlocks) {
    // Every task blocks until all of them have started: a pool with a fixed small limit would never get there.
    constexpr int kTasks = 32;
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    Gate allStarted;
    for (int i = 0; i < kTasks; ++i) {
        default_executor{}([&] {
            if (++started == kTasks) allStarted.open();
            allStarted.waitFor(10s);
            ++finished;
        });
    }
    EXPECT_TRUE(corvane::test::waitUntil([&] { return finished == kTasks; }));
    EXPECT_EQ(started, kTasks);
}

TEST(TimerPool, RunsEachTaskOnceNoEarlierThanItsDelay) {
    const struct { std::chrono::milliseconds delay; } cases[] = {{-5000ms}, {0ms}, {40ms}, {120ms}};
    for (const auto& c : cases) {
        std::atomic<int> runs = 0;
        std::atomic<Clock::duration> waited{};
        const auto start = Clock::now();
        pool_timer::schedule_after(c.delay, [&] {
            waited = Clock::now() - start;
            ++runs;
        });
        ASSERT_TRUE(corvane::test::waitUntil([&] { return runs == 1; })) << c.delay.count();
        // The due time is kept in whole milliseconds of the wall clock, so it may fall up to one early.
        EXPECT_GE(waited.load(), c.delay - 2ms) << c.delay.count();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(runs, 1) << c.delay.count();
    }
}

TEST(TimerPool, ADelayTooLongToRepresentMeansNeverNotNow) {
    std::atomic<int> early = 0;
    for (const auto delay : {std::chrono::milliseconds::max(), std::chrono::milliseconds(1'000'000'000'000'000)}) {
        pool_timer::schedule_after(delay, [&] { ++early; });
    }
    // A short timer set afterwards fires: the huge ones neither fired at once nor stopped the timers.
    std::atomic<bool> shortFired = false;
    pool_timer::schedule_after(30ms, [&] { shortFired = true; });
    ASSERT_TRUE(corvane::test::waitUntil([&] { return shortFired.load(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(early, 0);
}

TEST(TimerPool, ATaskThatBlocksDoesNotHoldUpLaterTimers) {
    Gate released;
    std::atomic<bool> blockedFinished = false;
    pool_timer::schedule_after(0ms, [&] {
        released.waitFor(10s);
        blockedFinished = true;
    });
    pool_timer::schedule_after(20ms, [&] { released.open(); });
    EXPECT_TRUE(corvane::test::waitUntil([&] { return blockedFinished.load(); }));
}

TEST(PoolsDeathTest, ExitWaitsForTheTasksThatAreRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exitWhileTasksRun = [] {
        std::atomic<int> started = 0;
        const auto slowTask = [&started](const char* line) {
            return [&started, line] {
                ++started;
                std::this_thread::sleep_for(200ms);
                std::fputs(line, stderr);
                std::fflush(stderr);
            };
        };
        default_executor{}(slowTask("work task finished\n"));
        pool_timer::schedule_after(0ms, slowTask("timer task finished\n"));
        while (started < 2) std::this_thread::sleep_for(1ms);
        std::exit(0);
    };
    EXPECT_EXIT(exitWhileTasksRun(), testing::ExitedWithCode(0), "task finished\n.*task finished");
}

}  // namespace
