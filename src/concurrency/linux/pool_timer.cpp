#include "concurrency/pool_timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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

    void schedule(Clock::time_point due, task<void()> work) {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        const auto added = timers_.emplace(due, std::move(work));
        if (added == timers_.begin()) timerAdded_.notify_one();
    }

    // Drops the timers that are not yet due and waits for the tasks that are running.
    void close() {
        std::multimap<Clock::time_point, task<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            dropped.swap(timers_);
        }
        timerAdded_.notify_one();
        thread_.join();
        pool_.close();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!closed_) {
            const auto first = timers_.begin();
            if (first == timers_.end() || first->first == Clock::time_point::max()) {
                timerAdded_.wait(lock);  // nothing is due, ever, until another timer arrives
            } else if (first->first > Clock::now()) {
                timerAdded_.wait_until(lock, first->first);
            } else {
                auto work = std::move(first->second);
                timers_.erase(first);
                lock.unlock();
                pool_.submit(std::move(work));
                lock.lock();
            }
        }
    }

    ThreadPool pool_;
    std::mutex mutex_;
    std::multimap<Clock::time_point, task<void()>> timers_;  // equal due times keep the order they were set in
    bool closed_ = false;
    std::condition_variable timerAdded_;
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

void pool_timer::schedule_after(std::chrono::milliseconds delay, task<void()> work) {
    auto& system = timerSystem();
    system.schedule(dueAfter(delay), std::move(work));
}

}  // namespace vexil::v1::detail
