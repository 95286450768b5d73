#include "concurrency/serial_queue.h"

namespace vexil::v1::detail {

void serial_instance_t::enqueue(task<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        if (std::exchange(running_, true)) return;  // the drain in flight will reach it
    }
    try {
        postDrain();
    } catch (...) {
        // No drain is in flight: let the next enqueue post one rather than leave the queue stuck for good.
        std::lock_guard lock(mutex_);
        running_ = false;
        throw;
    }
}

void serial_instance_t::postDrain() {
    executor_([self = shared_from_this()] { self->drainOne(); });
}

void serial_instance_t::drainOne() {
    task<void()> current;
    {
        std::lock_guard lock(mutex_);
        current = std::move(queue_.front());
        queue_.pop_front();
    }
    current();
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            running_ = false;
            return;
        }
    }
    postDrain();
    // `current` goes only now, so its callable may be destroyed while the next task already runs elsewhere.
}

}  // namespace vexil::v1::detail
