#include "core/utils/task_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/types/error.h"
#include "support/capture_logger.h"
#include "support/gate.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using corvane::CorvaneError;
using corvane::TaskEngine;
using corvane::test::CaptureLogger;
using corvane::test::Gate;
using corvane::test::waitUntil;

std::string address(const void* engine) {
    std::ostringstream text;
    text << engine;
    return text.str();
}

bool logged(const CaptureLogger& log, const std::string& text) {
    return !log.find(text).empty();
}

// Blocks the serial queue of `engine` with a task that waits at `gate`; returns once that task runs.
void occupy(TaskEngine& engine, Gate& gate) {
    std::atomic<bool> running = false;
    engine.schedule([&] {
        running = true;
        gate.wait();
    });
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));
}

// Runs `stop` (a stop or the destruction of `engine`) on a thread of its own while the engine's running task waits
// at `gate`, and opens the gate once the stop waits for that task. Returns once the stop has returned, with the
// time at which the stop was seen waiting: the engine was marked stopped before then.
template <typename Stop>
std::chrono::steady_clock::time_point stopWhileBusy(CaptureLogger& log, const TaskEngine& engine, Gate& gate,
                                                    Stop&& stop) {
    const std::string waiting = "Begin wait for active tasks (this=" + address(&engine) + ")";
    log.clear();  // an engine destroyed earlier may have had the same address
    std::jthread stopper(std::forward<Stop>(stop));
    const bool stopping = waitUntil([&] { return logged(log, waiting); });
    const auto seen = std::chrono::steady_clock::now();
    gate.open();
    EXPECT_TRUE(stopping);
    return seen;
}

TEST(TaskEngine, WritesItsLifecycleAsTraceLines) {
    CaptureLogger log(corvane::LogLevel::trace);
    std::string self;
    {
        TaskEngine engine(TaskEngine::Kind::serial);
        self = address(&engine);
        ASSERT_TRUE(waitUntil([&] { return logged(log, "perform task this=" + self); }));
        engine.start();  // running already: no line, and the generation stays 0
        engine.stop();
        engine.stop();  // stopped already: no line
        engine.schedule([] {});
        engine.start();
    }
    std::vector<std::string> messages;
    for (const auto& line : log.lines()) {
        if (line.module != "taskengine") continue;
        messages.push_back(line.message);
        EXPECT_EQ(line.level, static_cast<int>(corvane::LogLevel::trace)) << line.message;
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "creating this=" + self,
                            "schedule task this=" + self,
                            "perform task this=" + self,
                            "stopped this=" + self + " index=0ignored 0 pending tasks",
                            "engine stopped; skip schedule this=" + self,
                            "started this=" + self + " index=1",
                            "destroying this=" + self,
                            "stopped this=" + self + " index=1ignored 0 pending tasks",
                        }));
    ASSERT_FALSE(log.find("creating this=").empty());
    EXPECT_EQ(log.find("creating this=").front().function, "corvane::TaskEngine::TaskEngine");
    EXPECT_EQ(log.find("schedule task this=").front().function, "corvane::TaskEngine::schedule");
}

TEST(TaskEngine, RunsImmediateAndFutureTasksOneAtATimeInScheduleOrder) {
    TaskEngine engine(TaskEngine::Kind::serial);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    const auto record = [&](int id) {
        if (++running != 1) overlapped = true;
        {
            std::lock_guard lock(mutex);
            order.push_back(id);
        }
        --running;
    };
    Gate gate;
    occupy(engine, gate);  // everything below is queued before the first of it runs
    std::vector<vexil::v1::future<std::error_code>> results;
    for (int id = 0; id < 30; id += 3) {
        engine.schedule([&, id] {
            record(id);
            // Scheduled from a task of the same engine: after everything already queued.
            engine.schedule([&, id] { record(100 + id); });
        });
        results.push_back(engine.schedule([&, id] {
            record(id + 1);
            return std::error_code();
        }));
        engine.schedule([&, id] { record(id + 2); });
    }
    gate.open();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 40;
    }));
    std::vector<int> expected;
    for (int id = 0; id < 30; ++id) expected.push_back(id);
    for (int id = 0; id < 30; id += 3) expected.push_back(100 + id);
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
    for (const auto& result : results) EXPECT_EQ(result.result(), std::error_code());
}

TEST(TaskEngine, TasksScheduledBeforeAStopNeverRunEvenAfterARestart) {
    CaptureLogger log(corvane::LogLevel::trace);
    TaskEngine engine(TaskEngine::Kind::serial);
    Gate gate;
    occupy(engine, gate);
    std::atomic<int> ran = 0;
    for (int i = 0; i < 3; ++i) engine.schedule([&] { ++ran; });
    std::atomic<bool> delayedRan = false;
    const auto delayedDue = std::chrono::steady_clock::now() + 30ms;
    engine.schedule(30ms, [&] { delayedRan = true; });

    // On a loaded machine the stop may begin only after the delayed task was due, which then runs before the stop
    // returns; either way it never runs after that.
    const bool stoppedBeforeDue = stopWhileBusy(log, engine, gate, [&] { engine.stop(); }) < delayedDue;
    const bool delayedRanBeforeStop = delayedRan;
    if (stoppedBeforeDue) {
        EXPECT_FALSE(delayedRanBeforeStop);
    }
    // Three immediate, and the delayed one unless it ran.
    EXPECT_TRUE(
        logged(log, delayedRanBeforeStop ? "index=0ignored 3 pending tasks" : "index=0ignored 4 pending tasks"));
    engine.start();

    std::atomic<bool> later = false;
    engine.schedule([&] { later = true; });
    engine.schedule(40ms, [&] { later = true; });
    ASSERT_TRUE(waitUntil([&] { return later.load(); }));
    std::atomic<bool> delayedLater = false;
    engine.schedule(40ms, [&] { delayedLater = true; });
    ASSERT_TRUE(waitUntil([&] { return delayedLater.load(); }));  // after the old delayed task was due
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(delayedRan, delayedRanBeforeStop) << "the delayed task ran after its stop";
}

TEST(TaskEngine, StopReturnsOnlyOnceTheRunningTaskHasFinishedForEveryCaller) {
    TaskEngine engine(TaskEngine::Kind::serial);
    Gate gate;
    occupy(engine, gate);
    std::atomic<int> returned = 0;
    std::jthread first([&] {
        engine.stop();
        ++returned;
    });
    std::jthread second([&] {
        engine.stop();
        ++returned;
    });
    // Neither stop may return while the task is still at the gate, however long it stays there.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(returned, 0);
    gate.open();
    EXPECT_TRUE(waitUntil([&] { return returned == 2; }));
}

TEST(TaskEngine, NoTaskOfAnOlderGenerationRunsPastItsStop) {
    TaskEngine engine(TaskEngine::Kind::serial);
    // Moved on after each stop returns and before the next start: a task that finishes under another value than
    // the one it was scheduled under ran past the stop of its generation.
    std::atomic<int> epoch = 0;
    struct Scheduled {
        int before = 0;
        int after = 0;  // differs from before when a stop and start overlapped the schedule calls
        std::atomic<bool> ranLate = false;
    };
    std::atomic<bool> done = false;
    std::atomic<int> ran = 0;
    const auto produce = [&](std::vector<std::shared_ptr<Scheduled>>& scheduled) {
        // Spread delays keep tasks of older generations coming up around every later start. A few hundred in each
        // generation: unbounded, they would pile up faster than the engine skips them, on a loaded machine without
        // end, and hold up the timer pool long after the test.
        constexpr int kTasksPerGeneration = 200;
        int generation = -1;
        int inGeneration = 0;
        for (int n = 0; !done;) {
            if (const int now = epoch.load(); now != generation) {
                generation = now;
                inGeneration = 0;
            }
            if (inGeneration == kTasksPerGeneration) {
                std::this_thread::yield();
                continue;
            }
            ++inGeneration;
            ++n;
            auto record = std::make_shared<Scheduled>();
            record->before = epoch.load();
            const auto body = [&ran, &epoch, record] {
                ++ran;
                std::this_thread::yield();
                if (epoch.load() != record->before) record->ranLate = true;
            };
            engine.schedule(body);
            engine.schedule(std::chrono::milliseconds(n % 4), body);
            record->after = epoch.load();
            scheduled.push_back(std::move(record));
        }
    };
    std::vector<std::shared_ptr<Scheduled>> scheduledA;
    std::vector<std::shared_ptr<Scheduled>> scheduledB;
    {
        std::jthread producerA([&] { produce(scheduledA); });
        std::jthread producerB([&] { produce(scheduledB); });
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(1ms);
            engine.stop();
            ++epoch;
            engine.start();
        }
        // On a loaded machine every task may have met a stop so far; the last generation runs undisturbed.
        EXPECT_TRUE(waitUntil([&] { return ran > 0; }));
        done = true;
    }
    engine.stop();
    int late = 0;
    for (const auto* scheduled : {&scheduledA, &scheduledB}) {
        for (const auto& record : *scheduled) {
            if (record->before == record->after && record->ranLate) ++late;
        }
    }
    EXPECT_EQ(late, 0);
}

TEST(TaskEngine, TheFutureFormReportsWhatBecameOfTheTask) {
    CaptureLogger log(corvane::LogLevel::info);
    const std::error_code diskFull = CorvaneError::disk_full;
    const std::error_code skipped = CorvaneError::precondition_failed;
    const std::error_code threw = CorvaneError::unknown;
    {
        TaskEngine engine(TaskEngine::Kind::serial);
        const auto ran = engine.schedule([&] { return diskFull; });
        const auto raised = engine.schedule([]() -> std::error_code { throw std::runtime_error("flush failed"); });
        ASSERT_TRUE(waitUntil([&] { return ran.is_ready() && raised.is_ready(); }));
        EXPECT_EQ(ran.result(), diskFull);
        EXPECT_EQ(raised.result(), threw);
    }
    {
        TaskEngine engine(TaskEngine::Kind::serial);
        engine.stop();
        const auto refused = engine.schedule([&] { return diskFull; });
        EXPECT_TRUE(refused.is_ready());
        EXPECT_EQ(refused.result(), skipped);
    }
    {
        TaskEngine engine(TaskEngine::Kind::serial);
        Gate gate;
        occupy(engine, gate);
        const auto dropped = engine.schedule([&] { return diskFull; });
        stopWhileBusy(log, engine, gate, [&] { engine.stop(); });
        engine.start();
        ASSERT_TRUE(waitUntil([&] { return dropped.is_ready(); }));
        EXPECT_EQ(dropped.result(), skipped);
    }
    std::vector<vexil::v1::future<std::error_code>> orphaned;
    {
        auto engine = std::make_unique<TaskEngine>(TaskEngine::Kind::serial);
        Gate gate;
        occupy(*engine, gate);
        orphaned.push_back(engine->schedule([&] { return diskFull; }));
        stopWhileBusy(log, *engine, gate, [&] { engine.reset(); });
    }
    ASSERT_TRUE(waitUntil([&] { return orphaned.front().is_ready(); }));
    EXPECT_EQ(orphaned.front().result(), skipped);
}

TEST(TaskEngine, AThrowingTaskIsLoggedAndTheNextOneRuns) {
    CaptureLogger log(corvane::LogLevel::error);
    TaskEngine engine(TaskEngine::Kind::serial);
    std::atomic<bool> next = false;
    engine.schedule([] { throw std::runtime_error("task failed"); });
    engine.schedule([&] { next = true; });
    ASSERT_TRUE(waitUntil([&] { return next.load(); }));
    const auto lines = log.find("exception task failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().function, "corvane::exceptionSafeWrapper");
}

TEST(TaskEngine, DestructionSkipsQueuedTasksAndSurvivesATaskThatSchedulesThroughout) {
    CaptureLogger log(corvane::LogLevel::trace);
    auto engine = std::make_unique<TaskEngine>(TaskEngine::Kind::serial);
    TaskEngine* const raw = engine.get();
    const std::string self = address(raw);
    // Every callable holds a copy; once all copies are gone, every task has come up and been skipped.
    auto alive = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = alive;
    std::atomic<int> ran = 0;
    Gate gate;
    std::atomic<bool> running = false;
    raw->schedule([&, raw, keep = alive] {
        running = true;
        gate.wait();
        // Schedules until its engine refuses: an accepted task cannot run before this one returns, so a future that
        // is ready at once was refused.
        for (;;) {
            const auto result = raw->schedule([&ran, keep] {
                ++ran;
                return std::error_code();
            });
            if (result.is_ready()) break;
        }
        raw->schedule([&ran, keep] { ++ran; });
        raw->schedule(0ms, [&ran, keep] { ++ran; });
    });
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));
    for (int i = 0; i < 3; ++i) raw->schedule([&ran, keep = alive] { ++ran; });
    alive.reset();
    std::jthread destroyer([&] {
        gate.open();
        engine.reset();
    });
    destroyer.join();
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(log.find("perform task this=" + self).size(), 2u);  // the constructor's empty task and the first one
    EXPECT_TRUE(log.find("exception").empty());                   // every schedule was taken or refused quietly
}

TEST(TaskEngine, ATimerEngineTakesOnlyDelayedTasks) {
    TaskEngine engine;
    std::atomic<bool> ran = false;
    engine.schedule(0ms, [&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    try {
        engine.schedule([] {});
        FAIL() << "an immediate task was taken";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(CorvaneError::precondition_failed));
    }
}

TEST(TaskEngine, AStopDropsItsDelayedTasksAtOnceAndNoOtherEnginesTasks) {
    // Left set until due, a stopped engine's timers would each wake a thread of the pool only to skip their task.
    TaskEngine stopped;
    TaskEngine running;
    const auto token = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) stopped.schedule(1h, [token] {});
    running.schedule(1h, [token] {});
    std::atomic<bool> ran = false;
    running.schedule(50ms, [&] { ran = true; });
    ASSERT_EQ(token.use_count(), 5);
    stopped.stop();
    EXPECT_EQ(token.use_count(), 2) << "the stopped engine's timers are still set";
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));

    stopped.start();
    std::atomic<bool> again = false;
    stopped.schedule(10ms, [&] { again = true; });
    EXPECT_TRUE(waitUntil([&] { return again.load(); }));
    running.stop();
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
