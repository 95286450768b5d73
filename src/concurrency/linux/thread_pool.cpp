#include "concurrency/linux/thread_pool.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>

namespace vexil::v1::detail {

ThreadPool::~ThreadPool() {
    close();
}

void ThreadPool::submit(task<void()> work) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    // Each idle thread is bound to take one queued task; a task beyond those needs a thread of its own.
    if (queue_.size() > idle_) {
        joinRetired();
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::exception&) {
            // A busy thread reaches the task once it is free; with no thread at all, it would wait for ever.
            if (threads_.empty()) {
                queue_.pop_back();
                throw std::bad_alloc();
            }
        }
    }
    workArrived_.notify_one();
}

void ThreadPool::close() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        threads.swap(threads_);
        // Moved out rather than cleared, so that the closed pool keeps no memory.
        std::vector<std::thread> retired;
        retired.swap(retired_);
        std::move(retired.begin(), retired.end(), std::back_inserter(threads));
    }
    workArrived_.notify_all();
    for (auto& thread : threads) {
        // An exit that a task itself started must not wait for that task.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void ThreadPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // With no work left, the threads beyond the one kept waiting end at once: a thread kept idle only costs,
        // and one that ended later, on a timeout, would wake a library at rest.
        if (queue_.empty() && idle_ >= kKeptIdle && !closed_) {
            retire();
            return;
        }
        ++idle_;
        workArrived_.wait(lock, [this] { return !queue_.empty() || closed_; });
        --idle_;
        if (queue_.empty()) return;  // closed, and nothing left to run
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        work = nullptr;  // the task's callable is destroyed outside the lock, like its run
        lock.lock();
    }
}

void ThreadPool::retire() {
    const auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& thread) {
        return thread.get_id() == std::this_thread::get_id();
    });
    if (self == threads_.end()) return;
    retired_.push_back(std::move(*self));
    threads_.erase(self);
}

void ThreadPool::joinRetired() {
    // They hold no lock any more, or are about to release this one: each join ends at once.
    for (auto& thread : retired_) thread.join();
    retired_.clear();
}

}  // namespace vexil::v1::detail
