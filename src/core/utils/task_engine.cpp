#include "core/utils/task_engine.h"

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

#include "concurrency/default_executor.h"
#include "concurrency/pool_timer.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "core/utils/wait_for.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "taskengine";

// The lifecycle word holds the generation in its upper bits and, in bit 0, whether the engine is stopped. Start and
// stop change both at once and a task reads both at once, so no task of an older generation can come up between a
// start clearing the stop and moving the generation on.
constexpr std::uint64_t kStopped = 1;

constexpr bool isStopped(std::uint64_t lifecycle) {
    return (lifecycle & kStopped) != 0;
}
constexpr std::uint64_t generationOf(std::uint64_t lifecycle) {
    return lifecycle >> 1;
}
constexpr std::uint64_t runningIn(std::uint64_t generation) {
    return generation << 1;
}

}  // namespace

struct TaskEngine::State {
    std::atomic<std::uint64_t> lifecycle = runningIn(0);
    std::atomic<std::uint64_t> active = 0;   // tasks inside their perform step
    std::atomic<std::uint64_t> pending = 0;  // tasks accepted in this generation, not yet finished; for the log only
    std::atomic<bool> timed = false;         // delayed tasks have been scheduled, which a stop cancels
};

// What a scheduled task takes along to the thread that runs it: its engine's state, weakly, and its generation.
class TaskEngine::Ticket {
public:
    Ticket(const TaskEngine* engine, const std::shared_ptr<State>& state, std::uint64_t generation)
        : engine_(engine), state_(state), generation_(generation) {}

    void perform(vexil::v1::task<void()>& task) const {
        const Entry entry(*this);
        if (!entry.admitted()) return;
        CORVANE_SLOG(trace, "perform task this=" << engine_);
        task();
    }

    std::error_code perform(vexil::v1::task<std::error_code()>& task) const {
        const Entry entry(*this);
        if (!entry.admitted()) return CorvaneError::precondition_failed;
        CORVANE_SLOG(trace, "perform task this=" << engine_);
        return task();
    }

private:
    // A task inside its perform step. It counts as active before it reads the lifecycle, and stop marks the engine
    // stopped before it reads the count: so either stop waits for the task, or the task sees the stop.
    class Entry {
    public:
        explicit Entry(const Ticket& ticket) : state_(ticket.state_.lock()) {
            if (!state_) return;  // the engine is gone
            state_->active.fetch_add(1);
            const auto lifecycle = state_->lifecycle.load();
            admitted_ = !isStopped(lifecycle) && generationOf(lifecycle) == ticket.generation_;
        }
        ~Entry() {
            if (!state_) return;
            if (admitted_) state_->pending.fetch_sub(1);
            state_->active.fetch_sub(1);
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        bool admitted() const { return admitted_; }

    private:
        std::shared_ptr<State> state_;
        bool admitted_ = false;
    };

    const TaskEngine* engine_;  // for the log only
    std::weak_ptr<State> state_;
    std::uint64_t generation_;
};

TaskEngine::TaskEngine(Kind kind) : state_(std::make_shared<State>()) {
    CORVANE_SLOG(trace, "creating this=" << this);
    start();
    if (kind == Kind::serial) {
        queue_.emplace(vexil::v1::detail::default_executor{});
        schedule([] {});  // builds the work pool now, on the constructing thread, if nothing has yet
    }
}

TaskEngine::~TaskEngine() {
    CORVANE_SLOG(trace, "destroying this=" << this);
    // The queue goes only after the stop: a task that is still running may schedule on this engine.
    stop();
    queue_.reset();
}

void TaskEngine::start() {
    auto lifecycle = state_->lifecycle.load();
    do {
        if (!isStopped(lifecycle)) return;
    } while (!state_->lifecycle.compare_exchange_weak(lifecycle, runningIn(generationOf(lifecycle) + 1)));
    CORVANE_SLOG(trace, "started this=" << this << " index=" << generationOf(lifecycle) + 1);
}

void TaskEngine::stop() {
    const auto before = state_->lifecycle.fetch_or(kStopped);
    cancelTimers();
    if (isStopped(before)) {
        // Another stop may still be waiting; this one does not return before the running tasks are done either.
        if (state_->active.load() != 0) waitForActiveTasks();
        return;
    }
    waitForActiveTasks();
    const auto ignored = state_->pending.exchange(0);
    CORVANE_SLOG(trace, "stopped this=" << this << " index=" << generationOf(before) << "ignored " << ignored
                                        << " pending tasks");
}

void TaskEngine::schedule(vexil::v1::task<void()> task) {
    requireQueue();
    auto ticket = admit();
    if (!ticket) {
        CORVANE_SLOG(trace, "engine stopped; skip schedule this=" << this);
        return;
    }
    CORVANE_SLOG(trace, "schedule task this=" << this);
    queue_->enqueue([ticket = std::move(*ticket), task = std::move(task)]() mutable {
        exceptionSafeWrapper([&] { ticket.perform(task); });
    });
}

void TaskEngine::schedule(std::chrono::milliseconds delay, vexil::v1::task<void()> task) {
    auto ticket = admit();
    if (!ticket) {
        CORVANE_SLOG(trace, "engine stopped; skip schedule this=" << this);
        return;
    }
    CORVANE_SLOG(trace, "schedule task this=" << this);
    state_->timed = true;
    vexil::v1::detail::pool_timer::schedule_after(
        delay,
        [ticket = std::move(*ticket), task = std::move(task)]() mutable {
            exceptionSafeWrapper([&] { ticket.perform(task); });
        },
        state_.get());
    // A stop that came meanwhile may have cancelled before this timer was set.
    if (isStopped(state_->lifecycle.load())) cancelTimers();
}

vexil::v1::future<std::error_code> TaskEngine::schedule(vexil::v1::task<std::error_code()> task) {
    requireQueue();
    auto ticket = admit();
    if (!ticket) {
        CORVANE_SLOG(trace, "engine stopped; skip schedule this=" << this);
        return vexil::v1::make_ready_future(make_error_code(CorvaneError::precondition_failed));
    }
    CORVANE_SLOG(trace, "schedule task this=" << this);
    const auto enqueue = [this](vexil::v1::task<void()> packaged) { queue_->enqueue(std::move(packaged)); };
    return vexil::v1::async(enqueue, [ticket = std::move(*ticket), task = std::move(task)]() mutable {
        return exceptionSafeWrapper(make_error_code(CorvaneError::unknown), [&] { return ticket.perform(task); });
    });
}

std::optional<TaskEngine::Ticket> TaskEngine::admit() {
    const auto lifecycle = state_->lifecycle.load();
    if (isStopped(lifecycle)) return std::nullopt;
    state_->pending.fetch_add(1);
    return Ticket(this, state_, generationOf(lifecycle));
}

void TaskEngine::cancelTimers() {
    // A timer that fired for a stopped engine would only wake a thread of the pool to skip its task.
    if (state_->timed.load()) vexil::v1::detail::pool_timer::cancel(state_.get());
}

void TaskEngine::requireQueue() const {
    if (!queue_) throw makeError(CorvaneError::precondition_failed, "immediate task on an engine without a queue");
}

void TaskEngine::waitForActiveTasks() {
    std::ostringstream name;
    name << "active tasks (this=" << this << ")";
    waitFor([this] { return state_->active.load() == 0; }, name.str(), std::chrono::milliseconds(1), kNoTimeLimit);
}

}  // namespace corvane
