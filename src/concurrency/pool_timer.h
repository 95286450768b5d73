#pragma once

#include <chrono>

#include "concurrency/task.h"

namespace vexil::v1::detail {

// Runs delayed tasks, each once, on a thread of the library's timer pool (never on the work pool, and in no order
// with anything else). The pool is built by the first call and closed, once the tasks still running
// are done, when the library is torn down at exit or unload; delayed tasks that are not yet due then are dropped. Tasks
// must not raise.
struct pool_timer {
    // Runs `work` once `delay` has passed; a delay of zero or less runs it as soon as a timer-pool thread is free.
    // A delay too long to represent saturates: the task is then due at the end of time and does not run.
    // Raises std::bad_alloc when the pool or the timer cannot be created; the task is then not run. A task with an
    // `owner` can be cancelled.
    static void schedule_after(std::chrono::milliseconds delay, task<void()> work, const void* owner = nullptr);

    // Drops every task of `owner` that has not begun to run, so that none of them wakes a thread later, and
    // destroys them on the calling thread. Tasks already running go on; the call does not wait for them.
    static void cancel(const void* owner);
};

}  // namespace vexil::v1::detail
