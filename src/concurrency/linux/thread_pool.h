#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "concurrency/task.h"

namespace vexil::v1::detail {

// A pool that starts a thread whenever a task finds none free, with no upper limit, because a task may block.
// Threads that run out of work sleep on a condition variable until a task arrives or the pool closes; beyond
// kKeptIdle of them, they end instead, so that the pool shrinks back after a burst.
class ThreadPool {
public:
    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    // Queues the task for the next free thread, starting one if none is free. When no thread can be started and the
    // pool has none, raises std::bad_alloc and drops the task. After close the task is dropped.
    void submit(task<void()> work);

    // Lets the threads finish every task queued so far, then joins them. Tasks submitted from then on are dropped.
    void close();

private:
    static constexpr std::size_t kKeptIdle = 1;

    void run();
    // Moves the calling thread from threads_ to retired_; it ends right after.
    void retire();
    void joinRetired();

    std::mutex mutex_;
    // A list, which holds no memory while it is empty.
    std::list<task<void()>> queue_;
    std::size_t idle_ = 0;  // threads waiting for work
    bool closed_ = false;
    std::vector<std::thread> threads_;
    // Threads that ended, still to be joined.
    std::vector<std::thread> retired_;
    std::condition_variable workArrived_;
};

}  // namespace vexil::v1::detail
