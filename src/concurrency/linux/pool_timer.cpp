#include "concurrency/pool_timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "concurrency/linux/closed_at_teardown.h"
#include "concurrency/linux/thread_pool.h"

namespace vexil::v1::detail {

namespace {

using Clock = std::chrono::steady_clock;

// One thread sleeps until the earliest timer is due and hands each task that falls due to a pool of its own, so a
// task that blocks holds up neither the other timers nor the work pool.
class TimerSystem {
public:
    TimerSystem() {
        pool_.submit([] {});  // the first pool thread, started here so that handing on a task never fails later
        thread_ = std::thread([this] { run(); });
    }

    void schedule(Clock::time_point due, task<void()> work, const void* owner) {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        const auto added = timers_.emplace(due, Timer{owner, std::move(work)});
        if (added == timers_.begin()) timersChanged_.notify_one();
    }

    void cancel(const void* owner) {
        std::vector<task<void()>> dropped;  // destroyed outside the lock, since a task may own what schedules more
        std::lock_guard lock(mutex_);
        // The thread would otherwise wake at the due time of a timer that is gone.
        if (!timers_.empty() && timers_.begin()->second.owner == owner) timersChanged_.notify_one();
        for (auto timer = timers_.begin(); timer != timers_.end();) {
            if (timer->second.owner != owner) {
                ++timer;
                continue;
            }
            dropped.push_back(std::move(timer->second.work));
            timer = timers_.erase(timer);
        }
    }

    // Drops the timers that are not yet due and waits for the tasks that are running.
    void close() {
        std::multimap<Clock::time_point, Timer> dropped;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            dropped.swap(timers_);
        }
        timersChanged_.notify_one();
        thread_.join();
        pool_.close();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!closed_) {
            const auto first = timers_.begin();
            if (first == timers_.end() || first->first == Clock::time_point::max()) {
                timersChanged_.wait(lock);  // nothing is due, ever, until another timer arrives
            } else if (const Clock::time_point due = first->first; due > Clock::now()) {
                // A copy: a cancel may remove the timer while this thread waits.
                timersChanged_.wait_until(lock, due);
            } else {
                auto work = std::move(first->second.work);
                timers_.erase(first);
                lock.unlock();
                pool_.submit(std::move(work));
                lock.lock();
            }
        }
    }

    struct Timer {
        const void* owner;
        task<void()> work;
    };

    ThreadPool pool_;
    std::mutex mutex_;
    std::multimap<Clock::time_point, Timer> timers_;  // equal due times keep the order they were set in
    bool closed_ = false;
    // A timer came first, or the first went.
    std::condition_variable timersChanged_;
    std::thread thread_;
};

TimerSystem& timerSystem() {
    try {
        // A build that fails is tried again by the next call.
        static ClosedAtTeardown<TimerSystem> system;
        return system.get();
    } catch (const std::system_error&) {
        throw std::bad_alloc();
    }
}

// now + delay, saturated at both ends: a delay of zero or less is due now, one past the clock's range never.
Clock::time_point dueAfter(std::chrono::milliseconds delay) {
    const auto now = Clock::now();
    if (delay <= std::chrono::milliseconds::zero()) return now;
    if (delay > std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
        return Clock::time_point::max();
    }
    return now + delay;
}

}  // namespace

void pool_timer::schedule_after(std::chrono::milliseconds delay, task<void()> work, const void* owner) {
    auto& system = timerSystem();
    system.schedule(dueAfter(delay), std::move(work), owner);
}

void pool_timer::cancel(const void* owner) {
    if (owner != nullptr) timerSystem().cancel(owner);
}

}  // namespace vexil::v1::detail
