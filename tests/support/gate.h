#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane::test {

// Holds back the threads that wait at it until another thread opens it; once open it stays open.
class Gate {
public:
    // Notifies under the lock: a waiter that sees the gate open may destroy it at once, so the opener must be done
    // with it by the time the waiter can look.
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    // False when the gate stayed shut for `limit`.
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    bool open_ = false;
    std::condition_variable opened_;
};

}  // namespace corvane::test
