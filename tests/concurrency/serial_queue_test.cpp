#include "concurrency/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "concurrency/default_executor.h"
#include "support/wait.h"

namespace {

using vexil::v1::serial_queue;
using vexil::v1::task;

// The work pool, counting the drains handed to it.
struct CountingExecutor {
    std::shared_ptr<std::atomic<int>> posts = std::make_shared<std::atomic<int>>(0);
    void operator()(task<void()> work) const {
        ++*posts;
        vexil::v1::detail::default_executor{}(std::move(work));
    }
};

// Records the order of the tasks that ran and whether two of them ever overlapped.
struct Journal {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;

    auto entry(int id) {
        return [this, id] {
            if (++running != 1) overlapped = true;
            std::this_thread::yield();
            {
                std::lock_guard lock(mutex);
                order.push_back(id);
            }
            --running;
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return order.size();
    }
};

TEST(SerialQueue, PostsOneDrainPerTaskAndNoneForTasksQueuedBehindARunningOne) {
    CountingExecutor executor;
    serial_queue queue(executor);
    std::atomic<bool> release = false;
    std::atomic<int> ran = 0;
    queue.enqueue([&] {
        while (!release) std::this_thread::yield();
        ++ran;
    });
    queue.enqueue([&] { ++ran; });
    queue.enqueue([&] { ++ran; });
    EXPECT_EQ(*executor.posts, 1);  // the two behind the first wait for its drain
    release = true;
    ASSERT_TRUE(corvane::test::waitUntil([&] { return ran == 3; }));
    EXPECT_EQ(*executor.posts, 3);  // each drain ran one task and posted the next

    // Idle again: the next enqueue posts a new drain.
    ASSERT_TRUE(corvane::test::waitUntil([&] { return *executor.posts == 3; }));
    queue.enqueue([&] { ++ran; });
    ASSERT_TRUE(corvane::test::waitUntil([&] { return ran == 4; }));
    EXPECT_EQ(*executor.posts, 4);
}

TEST(SerialQueue, RunsABurstFromManyThreadsOneAtATimeInEachThreadsOrder) {
    Journal journal;
    serial_queue queue(vexil::v1::detail::default_executor{});
    constexpr int kThreads = 4;
    constexpr int kTasksEach = 200;
    {
        std::vector<std::jthread> producers;
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([&, t] {
                for (int i = 0; i < kTasksEach; ++i) queue.enqueue(journal.entry(t * kTasksEach + i));
            });
        }
    }
    ASSERT_TRUE(corvane::test::waitUntil([&] { return journal.size() == kThreads * kTasksEach; }));
    EXPECT_FALSE(journal.overlapped);
    std::vector<int> last(kThreads, -1);
    std::lock_guard lock(journal.mutex);
    for (const int id : journal.order) {
        EXPECT_LT(last[id / kTasksEach], id);
        last[id / kTasksEach] = id;
    }
}

TEST(SerialQueue, ATaskQueuedByARunningTaskRunsAfterEverythingAlreadyQueued) {
    Journal journal;
    serial_queue queue(vexil::v1::detail::default_executor{});
    std::atomic<bool> release = false;
    queue.enqueue([&] {
        while (!release) std::this_thread::yield();
        queue.enqueue(journal.entry(3));
        journal.entry(0)();
    });
    queue.enqueue(journal.entry(1));
    queue.enqueue(journal.entry(2));
    release = true;
    ASSERT_TRUE(corvane::test::waitUntil([&] { return journal.size() == 4; }));
    std::lock_guard lock(journal.mutex);
    EXPECT_EQ(journal.order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(SerialQueue, TasksQueuedWhenTheLastHandleGoesStillRun) {
    std::atomic<int> ran = 0;
    std::atomic<bool> release = false;
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    {
        serial_queue queue(vexil::v1::detail::default_executor{});
        queue.enqueue([&] {
            while (!release) std::this_thread::yield();
            ++ran;
        });
        for (int i = 0; i < 5; ++i) queue.enqueue([&ran, keep = alive] { ++ran; });
    }
    alive.reset();
    release = true;
    EXPECT_TRUE(corvane::test::waitUntil([&] { return ran == 6; }));
    // The queued callables, and with them the instance, are freed after the last one ran.
    EXPECT_TRUE(corvane::test::waitUntil([&] { return watch.expired(); }));
}

TEST(SerialQueue, AnExecutorThatFailsLeavesTheQueueUsable) {
    std::atomic<bool> fail = true;
    std::atomic<int> ran = 0;
    serial_queue queue([&](task<void()> work) {
        if (fail) throw std::bad_alloc();
        vexil::v1::detail::default_executor{}(std::move(work));
    });
    EXPECT_THROW(queue.enqueue([&] { ++ran; }), std::bad_alloc);
    fail = false;
    queue.enqueue([&] { ++ran; });
    EXPECT_TRUE(corvane::test::waitUntil([&] { return ran == 2; }));
}

}  // namespace
