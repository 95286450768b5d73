#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "concurrency/task.h"

namespace vexil::v1 {

namespace detail {

// The shared state of one serial queue. Whenever tasks are queued, exactly one drain is in flight on the executor;
// it runs the front task, then hands the next drain to the executor, so each task is its own submission and a busy
// queue lets other queues' drains in between its tasks.
class serial_instance_t : public std::enable_shared_from_this<serial_instance_t> {
public:
    using executor_type = std::function<void(task<void()>)>;

    explicit serial_instance_t(executor_type executor) : executor_(std::move(executor)) {}

    // Appends the task and, when the queue was idle, posts a drain. Raises what the executor raises; the queue then
    // stays idle, and its tasks run after the next enqueue that posts a drain.
    void enqueue(task<void()> work);

private:
    void postDrain();
    void drainOne();

    std::mutex mutex_;
    bool running_ = false;  // a drain is in flight
    std::deque<task<void()>> queue_;
    executor_type executor_;
};

}  // namespace detail

// Runs its tasks one at a time, in the order in which enqueue took the queue's lock, on the threads of an executor.
// Each task starts after the previous one returned and sees everything it wrote. Tasks must not raise. Tasks still
// queued when the last handle goes are run all the same; the queue lives until its last drain ends.
class serial_queue {
public:
    explicit serial_queue(detail::serial_instance_t::executor_type executor)
        : instance_(std::make_shared<detail::serial_instance_t>(std::move(executor))) {}

    void enqueue(task<void()> work) const { instance_->enqueue(std::move(work)); }

private:
    std::shared_ptr<detail::serial_instance_t> instance_;
};

}  // namespace vexil::v1
