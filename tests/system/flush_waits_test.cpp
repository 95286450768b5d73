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
#include "delivered_numbers.h"
#include "fake_host.h"
#include "isolated_run.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

// A configuration whose instance sends only when flushed, and fetches no identity.
std::string quietConfiguration() {
    std::string guid = freshGuid();
    EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "3600000"), 0);
    EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_CONSENT, "false"), 0);
    return guid;
}

// The calls that a host makes on the thread that delivers its HTTP answers, a token refresh the most common.
struct HttpThreadCall {
    const char* name;
    int (*call)();
};
const HttpThreadCall kCalls[] = {
    {"setAccessToken", [] { return corvane_setAccessToken("token-after-an-answer"); }},
    {"setSession", [] { return corvane_setSession("session-after-an-answer"); }},
    {"setZorProfile", [] { return corvane_setZorProfile(R"({"zor":"after-an-answer"})"); }},
};
constexpr const char* kCallVariable = "CORVANE_TEST_HTTP_THREAD_CALL";

// The host makes the call on its HTTP thread while a synchronous flush waits for that thread's next answer and
// another thread starts an instance of a second configuration.
void callFromTheHttpThreadDuringAFlush(const HttpThreadCall& c) {
    FakeHost host(libraryEntryPoints());
    host.setScript({.delivery = Delivery::held});
    ASSERT_EQ(corvane_online(), 0);
    StartedInstance flushed(quietConfiguration());
    ASSERT_EQ(flushed.result(), 0);

    // Its "init" event waits in the meta queue; the flush sends it once the instance has gone online.
    std::atomic<int> flushResult{-1};
    std::thread flusher([&] { flushResult = flushOnceOnline(flushed.handle()); });
    ASSERT_TRUE(host.waitForRequests(1));

    const std::string second = quietConfiguration();
    std::atomic<int> startResult{-1};
    corvane_IngestInstance* started = nullptr;
    std::thread starter([&] { startResult = corvane_ingest_start(second.c_str(), nullptr, nullptr, &started); });
    // The start goes ahead while the flush waits for the network.
    EXPECT_TRUE(waitUntil([&] { return startResult != -1; }));

    // The host's HTTP thread: the call, then the answer that the flush waits for.
    EXPECT_EQ(c.call(), 0);
    host.release(0, Delivery::inCall);
    flusher.join();
    starter.join();
    EXPECT_EQ(flushResult, 0);
    EXPECT_EQ(startResult, 0);
    EXPECT_EQ(corvane_ingest_stop(started), 0);
    EXPECT_EQ(flushed.stop(), 0);
    EXPECT_EQ(corvane_offline(), 0);
}

// A call that hangs would keep the test program from ever ending, so each runs in a process of its own.
TEST(FlushWaits, CallsFromTheHttpThreadAndAStartGoAheadWhileAFlushWaits) {
    if (isIsolatedRun()) {
        const char* name = std::getenv(kCallVariable);
        const auto c = std::find_if(std::begin(kCalls), std::end(kCalls), [name](const HttpThreadCall& call) {
            return name != nullptr && call.name == std::string_view(name);
        });
        ASSERT_NE(c, std::end(kCalls)) << kCallVariable;
        callFromTheHttpThreadDuringAFlush(*c);
        return;
    }
    for (const auto& c : kCalls) {
        SCOPED_TRACE(c.name);
        expectPassesIsolated({{kCallVariable, c.name}}, std::chrono::seconds(30));
    }
}

// A flush completion that flushes its instance again, synchronously, while another thread stops the instance.
struct FlushAgainFromTheCompletion {
    std::atomic<bool> submitted{false};
    std::atomic<int> result{-1};

    static void onFlushed(corvane_IngestInstance* instance, int, void* context) {
        auto* self = static_cast<FlushAgainFromTheCompletion*>(context);
        EXPECT_EQ(corvane_ingest_submitAnonEvent(instance, R"({"event.type":"late"})", 1), 0);
        self->submitted = true;
        self->result = corvane_ingest_flush(instance, nullptr, nullptr);
    }
};

void stopWhileTheCompletionFlushes() {
    FakeHost host(libraryEntryPoints());
    ASSERT_EQ(corvane_online(), 0);
    StartedInstance instance(quietConfiguration());
    ASSERT_EQ(instance.result(), 0);
    // Once the "init" event has gone, the instance is online and its queues are empty.
    ASSERT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance.handle(), nullptr, nullptr) == 0; }));
    const std::size_t post = host.requestCount();
    host.setScript({.delivery = Delivery::held});

    FlushAgainFromTheCompletion test;
    corvane_IngestInstance* const handle = instance.handle();
    ASSERT_EQ(corvane_ingest_flush(handle, &FlushAgainFromTheCompletion::onFlushed, &test), 0);
    ASSERT_TRUE(host.waitForRequests(post + 1));
    std::atomic<int> stopped{-1};
    std::thread stopper([&] { stopped = instance.stop(); });
    host.release(post, Delivery::inCall);
    // The stop may have left the last reference to the flush, on one of the instance's own threads.
    EXPECT_TRUE(waitUntil([&] { return test.result != -1; }));
    stopper.join();
    EXPECT_EQ(test.result, 0);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(corvane_ingest_submitAnonEvent(handle, "{}", 1), CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND);
    EXPECT_EQ(corvane_offline(), 0);
}

TEST(FlushWaits, AnInstanceStoppedWhileItsOwnCompletionFlushesEndsAfterThatFlush) {
    if (isIsolatedRun()) {
        stopWhileTheCompletionFlushes();
        return;
    }
    expectPassesIsolated({}, std::chrono::seconds(30));
}

// A stop while another thread waits in a synchronous flush, with the flush on stop enabled: the stop returns, and
// the flush returns once its own post is answered, while the stop's own flush still waits for its answers.
void stopWhileAFlushWaits() {
    FakeHost host(libraryEntryPoints());
    host.setScript({.delivery = Delivery::held});
    ASSERT_EQ(corvane_online(), 0);
    const std::string guid = quietConfiguration();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED, "true"), 0);
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    corvane_IngestInstance* const handle = instance.handle();

    std::atomic<int> flushResult{-1};
    std::thread flusher([&] { flushResult = flushOnceOnline(handle); });
    ASSERT_TRUE(host.waitForRequests(1));
    EXPECT_EQ(instance.stop(), 0);
    host.release(0);
    EXPECT_TRUE(waitUntil([&] { return flushResult != -1; }, std::chrono::seconds(5)))
        << "the flush waits for the stop's posts";

    // The stop's flush gets its answers; the flush above ends in any case.
    host.setScript({});
    for (std::size_t sent = 1; sent < host.requestCount(); ++sent) host.release(sent);
    flusher.join();
    EXPECT_EQ(flushResult, 0);
    EXPECT_EQ(corvane_ingest_submitAnonEvent(handle, "{}", 1), CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND);
    EXPECT_EQ(corvane_offline(), 0);
}

TEST(FlushWaits, AStopDuringASynchronousFlushLeavesItsWorkToTheLibrary) {
    if (isIsolatedRun()) {
        stopWhileAFlushWaits();
        return;
    }
    expectPassesIsolated({}, std::chrono::seconds(30));
}

// The host starts the configuration again while the instance it stopped still waits in its flush: the new
// instance takes another folder, and sends what the stopped one left in its own once that flush has ended.
void restartWhileAFlushWaits() {
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    host.setScript({.delivery = Delivery::held});
    ASSERT_EQ(corvane_online(), 0);
    StartedInstance stopped(quietConfiguration());
    ASSERT_EQ(stopped.result(), 0);
    corvane_IngestInstance* const handle = stopped.handle();
    std::atomic<int> flushResult{-1};
    std::thread flusher([&] { flushResult = flushOnceOnline(handle); });
    ASSERT_TRUE(host.waitForRequests(1));
    // Stored once the anon queue's flush has ended, for a later batch.
    ASSERT_TRUE(waitUntil([&] { return log.contains("flush succeeded for name=main.anon_events"); }));
    ASSERT_EQ(corvane_ingest_submitAnonEvent(handle, R"({"event.type":"left","n":1})", 1), 0);
    EXPECT_EQ(stopped.stop(), 0);
    // The batch timer that the new instance reads as it starts, and so its orphan instance too.
    ASSERT_EQ(corvane_setConfig(stopped.guid().c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "100"), 0);
    StartedInstance restarted(stopped.guid());
    ASSERT_EQ(restarted.result(), 0);

    host.setScript({});
    host.release(0);
    flusher.join();
    EXPECT_EQ(flushResult, 0);
    for (std::size_t sent = 1; sent < host.requestCount(); ++sent) host.release(sent);
    EXPECT_TRUE(waitUntil([&] { return deliveredNumbers(host).contains(1); }))
        << "the stopped instance's folder waits for the next rescan";
    EXPECT_EQ(restarted.stop(), 0);
    EXPECT_EQ(corvane_offline(), 0);
}

TEST(FlushWaits, AStartWhileTheStoppedInstanceStillFlushesSendsWhatThatOneLeft) {
    if (isIsolatedRun()) {
        restartWhileAFlushWaits();
        return;
    }
    expectPassesIsolated({}, std::chrono::seconds(30));
}

}  // namespace
}  // namespace corvane::test
