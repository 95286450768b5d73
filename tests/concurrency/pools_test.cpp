#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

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

// Counts the tasks that are destroyed, run or not: every task is destroyed exactly once.
struct Tally {
    std::atomic<int> ran = 0;
    std::atomic<int> destroyed = 0;
};
class Counted {
public:
    explicit Counted(Tally& tally) : tally_(&tally) {}
    Counted(Counted&& other) noexcept : tally_(std::exchange(other.tally_, nullptr)) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
        if (tally_ != nullptr) ++tally_->destroyed;
    }
    void run() const { ++tally_->ran; }

private:
    Tally* tally_;
};

TEST(TimerPool, ACancelDropsTheTasksOfItsOwnerThatHaveNotBegun) {
    Tally tally;
    int owner = 0;
    int other = 0;
    for (int i = 0; i < 3; ++i) {
        pool_timer::schedule_after(
            1h, [counted = Counted(tally)] { counted.run(); }, &owner);
    }
    std::atomic<bool> otherRan = false;
    pool_timer::schedule_after(
        30ms, [&] { otherRan = true; }, &other);
    pool_timer::cancel(&owner);
    EXPECT_EQ(tally.destroyed, 3);
    EXPECT_TRUE(corvane::test::waitUntil([&] { return otherRan.load(); }));
    EXPECT_EQ(tally.ran, 0);
}

// Owners cancel while their timers fall due, and bursts of work make the pools start threads that end again: each
// task is run at most once and destroyed exactly once.
TEST(Pools, CancelsAndBurstsRaceWithTheTimersAndThreadsThatEnd) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    Tally timers;
    Tally work;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int owner = 0;  // a new address each round, or the same one again: both are allowed
                for (int i = 0; i < 4; ++i) {
                    pool_timer::schedule_after(
                        std::chrono::milliseconds((round + i + t) % 3), [counted = Counted(timers)] { counted.run(); },
                        &owner);
                    default_executor{}([counted = Counted(work)] { counted.run(); });
                }
                if (round % 2 == 0) std::this_thread::sleep_for(1ms);
                pool_timer::cancel(&owner);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    constexpr int kTasks = kThreads * kRounds * 4;
    EXPECT_TRUE(corvane::test::waitUntil([&] { return timers.destroyed == kTasks && work.destroyed == kTasks; }));
    EXPECT_LE(timers.ran, kTasks);
    EXPECT_EQ(work.ran, kTasks);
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
