#include "core/utils/spinning_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

using corvane::SpinningMutex;

// Threads that meet only at the lock: a count that is not atomic comes out whole only if no two of their sections
// overlapped, and the thread sanitizer sees any that did.
TEST(SpinningMutex, LetsOneThreadInAtATime) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    SpinningMutex mutex;
    long count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                const std::lock_guard lock(mutex);
                ++count;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(count, long{kThreads} * kRounds);
}

}  // namespace
