#pragma once

#include <mutex>

namespace corvane {

// A mutex for sections that last a few system calls, such as the writes that commit an event. A thread that finds
// it held tries again for a while before it sleeps: on a busy machine a thread put to sleep waits for a processor
// far longer than the holder takes, and so does every thread queued behind it. Uncontended, it costs what
// std::mutex costs. Meets the Lockable requirements, so std::lock_guard and std::unique_lock take it.
class SpinningMutex {
public:
    void lock();
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

}  // namespace corvane
