#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

#include "concurrency/future.h"
#include "concurrency/serial_queue.h"
#include "concurrency/task.h"

namespace corvane {

// The task runner of a long-lived component, on the library's two pools.
//
// An engine runs in generations: it starts running (generation 0) and can be stopped and started again, and a task
// runs only if the engine is running, in the generation it was scheduled in, when the task comes up. So a task
// scheduled before a stop never runs, even when the engine is started again before the task comes up, and a
// destroyed engine runs none of its tasks. Every task body runs inside exceptionSafeWrapper.
//
// The serial kind runs immediate tasks one at a time, in the order they were scheduled, on the work pool; both kinds
// run delayed tasks, each on its own thread of the timer pool and in no order with anything else. An owner that
// needs a delayed task to exclude its immediate ones schedules an immediate task from inside the delayed one.
//
// Every operation may be called from any thread. A task must neither stop nor destroy its own engine: stop waits
// for the running tasks, the calling one included. Owners stop their engines first thing in their destructors,
// before the members that the tasks use are gone.
class TaskEngine {
public:
    enum class Kind {
        timer,   // delayed tasks only
        serial,  // a serial queue for immediate tasks, as well as delayed tasks
    };

    explicit TaskEngine(Kind kind = Kind::timer);
    ~TaskEngine();
    TaskEngine(const TaskEngine&) = delete;
    TaskEngine& operator=(const TaskEngine&) = delete;

    // Runs again after a stop, in a new generation; does nothing while running.
    void start();

    // Skips every task not yet run (delayed ones are dropped from the timer pool at once), and returns once no
    // task of the engine is running. Tasks scheduled from now until the next start are refused. A stop that meets an
    // engine already stopped also waits until none of its tasks is running.
    void stop();

    // Runs `task` on the serial queue. Throws precondition_failed on a timer engine.
    void schedule(vexil::v1::task<void()> task);

    // Runs `task` once, on the timer pool, after `delay`. A delay of zero or less runs it as soon as possible; one
    // too long for the clock never.
    void schedule(std::chrono::milliseconds delay, vexil::v1::task<void()> task);

    // Runs `task` on the serial queue and delivers its result through the future. A task that is refused or
    // skipped delivers precondition_failed, one that throws delivers unknown. Throws precondition_failed on a timer
    // engine.
    vexil::v1::future<std::error_code> schedule(vexil::v1::task<std::error_code()> task);

private:
    struct State;
    class Ticket;

    std::optional<Ticket> admit();
    void cancelTimers();
    void requireQueue() const;
    void waitForActiveTasks();

    std::shared_ptr<State> state_;
    std::optional<vexil::v1::serial_queue> queue_;
};

}  // namespace corvane
