#include "concurrency/pool_timer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "concurrency/windows/task_system.h"

namespace vexil::v1::detail {

namespace {

struct TimerPool;

constexpr std::int64_t kTicksPerMillisecond = 10'000;  // FILETIME counts 100 ns ticks since 1601-01-01 UTC
constexpr std::int64_t kLatestMilliseconds = INT64_MAX / kTicksPerMillisecond;

// The absolute wall-clock due time of now + delay, in whole milliseconds. It saturates at both ends: a delay of
// zero or less is due at once, one beyond the range of FILETIME at the range's end, which never comes.
FILETIME dueAfter(std::chrono::milliseconds delay) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    const auto nowMs = static_cast<std::int64_t>(ticks.QuadPart / kTicksPerMillisecond);
    std::int64_t dueMs = 0;
    if (delay.count() > kLatestMilliseconds - nowMs) {
        dueMs = kLatestMilliseconds;
    } else if (delay.count() > -nowMs) {
        dueMs = nowMs + delay.count();
    }
    ULARGE_INTEGER due;
    due.QuadPart = static_cast<ULONGLONG>(dueMs * kTicksPerMillisecond);
    return FILETIME{due.LowPart, due.HighPart};
}

// One timer and its task.
struct Timer {
    const void* owner;
    task<void()> work;
    PTP_TIMER handle = nullptr;
};

// The timers of an owner that have not fired. The timer's callback or a cancel takes a timer out, and whoever takes
// it owns it from then on.
class PendingTimers {
public:
    // Sets the timer while the cancels are held off, so that none meets a timer half set.
    void setAndAdd(Timer* timer, FILETIME due) {
        const std::lock_guard lock(mutex_);
        byOwner_.emplace(timer->owner, timer);
        SetThreadpoolTimer(timer->handle, &due, 0, 0);
    }

    bool take(Timer* timer) {
        const std::lock_guard lock(mutex_);
        auto [first, last] = byOwner_.equal_range(timer->owner);
        for (; first != last; ++first) {
            if (first->second != timer) continue;
            byOwner_.erase(first);
            return true;
        }
        return false;
    }

    std::vector<Timer*> takeAll(const void* owner) {
        std::vector<Timer*> taken;
        const std::lock_guard lock(mutex_);
        auto [first, last] = byOwner_.equal_range(owner);
        for (auto timer = first; timer != last; ++timer) taken.push_back(timer->second);
        byOwner_.erase(first, last);
        return taken;
    }

private:
    std::mutex mutex_;
    std::unordered_multimap<const void*, Timer*> byOwner_;
};

PendingTimers& pendingTimers() {
    static PendingTimers& timers = *new PendingTimers;  // used by callbacks until the very end
    return timers;
}

// Runs the task of the timer that `context` is, then closes that one-shot timer (allowed inside the timer's own
// callback) and frees it. A timer with an owner that a cancel has taken is the cancel's, which waits for this
// callback to return.
void CALLBACK onTimer(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER handle) {
    auto* const timer = static_cast<Timer*>(context);
    if (timer->owner != nullptr && !pendingTimers().take(timer)) return;
    const std::unique_ptr<Timer> owned(timer);
    owned->work();
    CloseThreadpoolTimer(handle);
}

}  // namespace

void pool_timer::schedule_after(std::chrono::milliseconds delay, task<void()> work, const void* owner) {
    auto& system = taskSystemOf<TimerPool>();
    if (system.closed()) return;
    auto timer = std::make_unique<Timer>(Timer{owner, std::move(work)});
    timer->handle = CreateThreadpoolTimer(&onTimer, timer.get(), system.environment());
    if (timer->handle == nullptr) throw std::bad_alloc();
    const FILETIME due = dueAfter(delay);
    Timer* const set = timer.release();  // onTimer or a cancel owns it from here on
    if (owner == nullptr) {
        FILETIME ownerless = due;
        SetThreadpoolTimer(set->handle, &ownerless, 0, 0);
        return;
    }
    pendingTimers().setAndAdd(set, due);
}

void pool_timer::cancel(const void* owner) {
    // Once the pool is closed, its cleanup group has closed the timers.
    if (owner == nullptr || taskSystemOf<TimerPool>().closed()) return;
    for (Timer* const timer : pendingTimers().takeAll(owner)) {
        const std::unique_ptr<Timer> owned(timer);
        SetThreadpoolTimer(owned->handle, nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(owned->handle, TRUE);
        CloseThreadpoolTimer(owned->handle);
    }
}

}  // namespace vexil::v1::detail
