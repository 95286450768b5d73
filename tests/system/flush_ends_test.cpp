#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "api_support.h"
#include "corvane/corvane.h"
#include "fake_host.h"
#include "isolated_run.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr int kStored = 200;
constexpr auto kFlushDeadline = 20s;

// What keeps adding events to an instance's queues while a synchronous flush sends them.
struct Stream {
    const char* name;
    // Sets the library up before the instance starts.
    void (*prepare)(const std::string& guid);
    // The host goes on submitting until the flush returns.
    bool hostSubmits;
};
const Stream kStreams[] = {
    {"host", [](const std::string& guid) { corvane_setConfig(guid.c_str(), CORVANE_CONFIG_CONSENT, "false"); }, true},
    {"heartbeats",
     [](const std::string& guid) {
         corvane_setConfig(guid.c_str(), CORVANE_CONFIG_CONSENT, "false");
         corvane_setConfig(guid.c_str(), CORVANE_CONFIG_HEARTBEAT_INTERVAL, "0");
     },
     false},
    // Every failed identity fetch, retried after 1 ms, stores a meta event.
    {"identity retries",
     [](const std::string&) {
         corvane_setConfig(nullptr, CORVANE_CONFIG_ERROR_RETRY_INTERVAL, "[1]");
         corvane_setAccessToken("token");
     },
     false},
};
constexpr const char* kStreamVariable = "CORVANE_TEST_FLUSH_STREAM";

// 200 anonymous events are stored offline; online, with a service that takes 5 ms a post of 10 events and an
// identity service that always answers 500, a synchronous flush must return while the stream goes on.
void flushWhileEventsKeepComing(const Stream& stream) {
    FakeHost host(libraryEntryPoints());
    host.setScriptSource([](std::uint32_t verb, const std::string&) {
        if (verb == CORVANE_HTTP_VERB_GET) return HostScript{.delivery = Delivery::inCall, .answer = {.status = 500}};
        return HostScript{.latency = 5ms};
    });
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_SIZE, "10"), 0);
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "3600000"), 0);
    stream.prepare(guid);
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    for (int n = 0; n < kStored; ++n) {
        ASSERT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), R"({"event.type":"stored"})", 1), 0);
    }
    ASSERT_EQ(corvane_online(), 0);

    std::atomic<bool> returned{false};
    std::atomic<int> result{-1};
    std::thread flusher([&] {
        result = flushOnceOnline(instance.handle(), kFlushDeadline);
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kFlushDeadline;
    if (stream.hostSubmits) {
        while (!returned && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), R"({"event.type":"meanwhile"})", 1), 0);
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               deadline - std::chrono::steady_clock::now())))
        << "the flush had not returned after " << kFlushDeadline.count() << " s";
    // Offline, a flush that is still sending fails and returns.
    EXPECT_EQ(corvane_offline(), 0);
    flusher.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(instance.stop(), 0);
}

// A flush that never returns would keep the test program from ending, so each stream runs in a process of its own.
TEST(FlushEnds, ASynchronousFlushReturnsWhileEventsKeepComing) {
    if (isIsolatedRun()) {
        const char* name = std::getenv(kStreamVariable);
        const auto s = std::find_if(std::begin(kStreams), std::end(kStreams), [name](const Stream& stream) {
            return name != nullptr && stream.name == std::string_view(name);
        });
        ASSERT_NE(s, std::end(kStreams)) << kStreamVariable;
        flushWhileEventsKeepComing(*s);
        return;
    }
    for (const auto& s : kStreams) {
        SCOPED_TRACE(s.name);
        expectPassesIsolated({{kStreamVariable, s.name}}, 60s);
    }
}

}  // namespace
}  // namespace corvane::test
