#include "ingest/session/instance_gate.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Long enough for a started thread to reach the gate and block there.
constexpr auto kSettle = 100ms;

TEST(InstanceGate, ReadersShareTheGate) {
    InstanceGate gate;
    InstanceGate::Reader first(gate);
    std::atomic<bool> entered{false};
    std::thread second([&] {
        InstanceGate::Reader reader(gate);
        entered = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return entered.load(); }));
    second.join();
}

TEST(InstanceGate, WriterWaitsForReadersAndKeepsThemOut) {
    InstanceGate gate;
    gate.acquireReader();
    std::atomic<bool> writing{false};
    std::atomic<bool> release{false};
    std::thread writer([&] {
        InstanceGate::Writer hold(gate);
        writing = true;
        while (!release) std::this_thread::yield();
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(writing) << "the writer entered beside a reader";

    gate.releaseReader();
    ASSERT_TRUE(test::waitUntil([&] { return writing.load(); }));

    std::atomic<bool> reading{false};
    std::thread reader([&] {
        InstanceGate::Reader hold(gate);
        reading = true;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(reading) << "a reader entered beside the writer";
    release = true;
    EXPECT_TRUE(test::waitUntil([&] { return reading.load(); }));
    writer.join();
    reader.join();
}

TEST(InstanceGate, WaitingWriterGoesBeforeLaterReaders) {
    InstanceGate gate;
    gate.acquireReader();
    std::atomic<int> order{0};
    std::atomic<int> writerTurn{0};
    std::atomic<int> readerTurn{0};
    std::atomic<bool> release{false};
    std::thread writer([&] {
        InstanceGate::Writer hold(gate);
        writerTurn = ++order;
        while (!release) std::this_thread::yield();
    });
    std::this_thread::sleep_for(kSettle);
    std::thread lateReader([&] {
        InstanceGate::Reader hold(gate);
        readerTurn = ++order;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(readerTurn, 0) << "a reader overtook the waiting writer";

    gate.releaseReader();
    ASSERT_TRUE(test::waitUntil([&] { return writerTurn.load() != 0; }));
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return readerTurn.load() != 0; }));
    EXPECT_LT(writerTurn, readerTurn);
    writer.join();
    lateReader.join();
}

TEST(InstanceGate, WritersTakeTurns) {
    InstanceGate gate;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    const auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            InstanceGate::Writer hold(gate);
            const int now = ++inside;
            int seen = most;
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            --inside;
        }
    };
    std::thread a(work);
    std::thread b(work);
    std::thread c([&] {
        for (int i = 0; i < 200; ++i) InstanceGate::Reader hold(gate);
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(most, 1);
}

TEST(InstanceGate, ReleasedWriterLetsReadersIn) {
    InstanceGate gate;
    InstanceGate::Writer writer(gate);
    writer.release();
    writer.release();  // a second release does nothing
    InstanceGate::Reader reader(gate);
    SUCCEED();
}

}  // namespace
}  // namespace corvane
