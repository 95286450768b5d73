#include "concurrency/pool_timer.h"

#include <cstdint>
#include <memory>
#include <new>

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

// Runs the task that `context` owns, then closes its one-shot timer (allowed inside the timer's own callback) and
// frees the task.
void CALLBACK onTimer(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER timer) {
    const std::unique_ptr<task<void()>> work(static_cast<task<void()>*>(context));
    (*work)();
    CloseThreadpoolTimer(timer);
}

}  // namespace

void pool_timer::schedule_after(std::chrono::milliseconds delay, task<void()> work) {
    auto& system = taskSystemOf<TimerPool>();
    if (system.closed()) return;
    auto context = std::make_unique<task<void()>>(std::move(work));
    const PTP_TIMER timer = CreateThreadpoolTimer(&onTimer, context.get(), system.environment());
    if (timer == nullptr) throw std::bad_alloc();
    context.release();  // onTimer owns it from here on
    FILETIME due = dueAfter(delay);
    SetThreadpoolTimer(timer, &due, 0, 0);
}

}  // namespace vexil::v1::detail
