#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "api_support.h"
#include "corvane/corvane.h"
#include "fake_host.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

std::size_t threadCount() {
    std::error_code ignored;
    const std::filesystem::directory_iterator tasks("/proc/self/task", ignored);
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// One instance whose queues send, and so keep their batch timers set, from going online until it stops.
void startSendAndStop(const std::string& guid) {
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    ASSERT_EQ(corvane_online(), 0);
    // Its "init" event goes once the instance has seen the session go online.
    ASSERT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance.handle(), nullptr, nullptr) == 0; }));
    ASSERT_EQ(instance.stop(), 0);
    ASSERT_EQ(corvane_offline(), 0);
}

// Every start and stop of an instance sets batch timers and starts pool threads for its bursts of work, and none
// of them may outlast it: a timer that fired after the stop would wake a thread only to skip its task, and a
// thread kept after a burst would stay in the count for good.
TEST(RepeatedStarts, LeaveTheLibraryWithTheThreadsOfTheFirst) {
#ifdef _WIN32
    GTEST_SKIP() << "the system's thread pool chooses the threads it keeps";
#endif
    FakeHost host(libraryEntryPoints());
    host.setScript({.delivery = Delivery::inCall});
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "500"), 0);
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_CONSENT, "false"), 0);

    startSendAndStop(guid);
    const std::size_t first = threadCount();
    for (int again = 0; again < 10; ++again) startSendAndStop(guid);
    // Past the due time of the timers that the stops left.
    std::this_thread::sleep_for(1s);
    // Fewer is fine: a task of the first may still have been running as it was counted.
    EXPECT_LE(threadCount(), first);
}

}  // namespace
}  // namespace corvane::test
