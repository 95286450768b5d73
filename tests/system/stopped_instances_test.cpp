#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api_support.h"
#include "corvane/corvane.h"
#include "delivered_numbers.h"
#include "fake_host.h"
#include "isolated_run.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunFor = 3s;
constexpr int kEventsPerStart = 20;

// What the callbacks share with the threads of the run; static, since a callback may come after the run is over.
struct Shared {
    static inline std::string restartedGuid;
    // The instance that the error callback stops and starts again.
    static inline std::atomic<corvane_IngestInstance*> restarted{nullptr};
    static inline std::atomic<int> errors{0};
    static inline std::atomic<int> restarts{0};
    static inline std::atomic<int> failures{0};
    static inline std::atomic<int> stopsDue{0};

    static void onError(int) {
        ++errors;
        // Stopped and started again from inside the callback, the stopped instance's last reference held by the
        // task that calls it.
        if (corvane_IngestInstance* old = restarted.exchange(nullptr)) {
            if (corvane_ingest_stop(old) != 0) ++failures;
            corvane_IngestInstance* again = nullptr;
            if (corvane_ingest_start(restartedGuid.c_str(), nullptr, &onError, &again) != 0) ++failures;
            restarted = again;
            ++restarts;
        }
    }
    static void onStopped(corvane_IngestInstance*, int code, void*) {
        if (code != 0) ++failures;
        --stopsDue;
    }
};

std::string configuration(bool flushOnStop) {
    std::string guid = freshGuid();
    EXPECT_EQ(
        corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_STAGE, "stopped-project", "stopped-key",
                                CORVANE_SOURCE_TYPE_COMPONENT, CORVANE_SOURCE_CATEGORY_DESKTOP, CORVANE_CONSENT_TRUE),
        0);
    EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_SIZE, "5"), 0);
    EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "3600000"), 0);
    EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED, flushOnStop ? "true" : "false"), 0);
    return guid;
}

// An instance of the configuration that holds `count` events; null, and counted as a failure, when none starts.
corvane_IngestInstance* startWithEvents(const std::string& guid, int count) {
    corvane_IngestInstance* instance = nullptr;
    if (corvane_ingest_start(guid.c_str(), nullptr, &Shared::onError, &instance) != 0) {
        ++Shared::failures;
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        const int result = corvane_ingest_submitAnonEvent(instance, R"({"event.type":"stopped"})", 1);
        if (result != 0) ++Shared::failures;
    }
    return instance;
}

// Side by side for a while: an instance with the flush on stop that is stopped (with a callback) and started
// again against a slow host, another configuration stopped and started from the error callback that every
// identity refusal calls, a third stopped and started from a host thread, and the host going online and offline
// and changing its token, which fetches the identity anew.
void stopSideBySide() {
    FakeHost host(libraryEntryPoints());
    host.setScriptSource([](std::uint32_t verb, const std::string&) {
        HostScript script;
        script.latency = 5ms;
        // The identity service refuses the token: each fetch ends in the error callback.
        if (verb == CORVANE_HTTP_VERB_GET) script.answer.status = 401;
        return script;
    });
    ASSERT_EQ(corvane_setConfig("", CORVANE_CONFIG_ERROR_RETRY_INTERVAL, "[]"), 0);
    const std::string flushing = configuration(true);
    const std::string plain = configuration(false);
    Shared::restartedGuid = configuration(false);
    corvane_IngestInstance* restarted = nullptr;
    ASSERT_EQ(corvane_ingest_start(Shared::restartedGuid.c_str(), nullptr, &Shared::onError, &restarted), 0);
    Shared::restarted = restarted;
    ASSERT_EQ(corvane_setAccessToken("stopped-token"), 0);
    ASSERT_EQ(corvane_online(), 0);

    std::atomic<bool> running{true};
    std::atomic<int> flushingStops{0};
    std::atomic<int> plainStops{0};
    std::atomic<int> switches{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (running) {
            corvane_IngestInstance* const instance = startWithEvents(flushing, kEventsPerStart);
            if (instance == nullptr) continue;
            ++Shared::stopsDue;
            if (corvane_ingest_stop_v2(instance, &Shared::onStopped, nullptr) != 0) ++Shared::failures;
            // The next start finds the stopped instance unregistered, its flush on stop still running.
            if (!waitUntil([] { return Shared::stopsDue == 0; }, 30s)) ++Shared::failures;
            ++flushingStops;
        }
    });
    threads.emplace_back([&] {
        while (running) {
            corvane_IngestInstance* const instance = startWithEvents(plain, 2);
            if (instance == nullptr) continue;
            if (corvane_ingest_stop(instance) != 0) ++Shared::failures;
            ++plainStops;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; running; ++i) {
            if (corvane_offline() != 0 || corvane_online() != 0) ++Shared::failures;
            if (corvane_setAccessToken(("stopped-token-" + std::to_string(i)).c_str()) != 0) ++Shared::failures;
            ++switches;
            // Time for the identity's refusal to arrive before the next change cancels its fetch.
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(kRunFor);
    running = false;
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(corvane_online(), 0);
    EXPECT_TRUE(waitUntil([] { return Shared::stopsDue == 0; }, 30s)) << "a stop never called back";

    std::printf("%d stops with the flush on stop, %d without, %d restarts from %d error callbacks, %d switches\n",
                flushingStops.load(), plainStops.load(), Shared::restarts.load(), Shared::errors.load(),
                switches.load());
    EXPECT_EQ(Shared::failures, 0);
    EXPECT_GT(flushingStops, 0);
    EXPECT_GT(plainStops, 0);
    EXPECT_GT(Shared::restarts, 0) << "no error callback stopped and started its instance";
    // Taken out first: its error callback would start it again.
    corvane_IngestInstance* last = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (last = Shared::restarted.exchange(nullptr)) != nullptr; }));
    EXPECT_EQ(corvane_ingest_stop(last), 0);
    EXPECT_EQ(corvane_offline(), 0);
    EXPECT_EQ(corvane_setAccessToken(""), 0);
    std::error_code ignored;
    for (const std::string& guid : {flushing, plain, Shared::restartedGuid}) {
        std::filesystem::remove_all(dataRoot() / guid, ignored);
    }
}

TEST(StoppedInstances, StopsWithTheirRemainingWorkRunBesideStartsStopsAndStateChanges) {
    if (isIsolatedRun()) {
        useProcessHome();
        stopSideBySide();
        return;
    }
    expectPassesIsolated({}, std::chrono::seconds(90));
}

// The host's calls that a test waits for, counted.
struct Counted {
    std::atomic<int> calls{0};
    static void onStopped(corvane_IngestInstance*, int, void* context) { ++static_cast<Counted*>(context)->calls; }
};

// A stop whose flush on stop waits for the host to answer its posts holds back no stop of another instance.
TEST(StoppedInstances, AFlushOnStopThatWaitsForTheHostHoldsBackNoOtherStop) {
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    ASSERT_EQ(corvane_online(), 0);
    const std::string slowGuid = configuration(true);
    const std::string otherGuid = configuration(false);
    corvane_IngestInstance* slow = nullptr;
    corvane_IngestInstance* other = nullptr;
    ASSERT_EQ(corvane_ingest_start(slowGuid.c_str(), nullptr, nullptr, &slow), 0);
    ASSERT_EQ(corvane_ingest_start(otherGuid.c_str(), nullptr, nullptr, &other), 0);
    ASSERT_EQ(flushOnceOnline(slow), 0);
    ASSERT_EQ(flushOnceOnline(other), 0);

    host.setScript({.delivery = Delivery::held});
    ASSERT_EQ(corvane_ingest_submitAnonEvent(slow, R"({"event.type":"left"})", 1), 0);
    const std::size_t posted = host.requestCount();
    Counted slowStopped;
    Counted otherStopped;
    ASSERT_EQ(corvane_ingest_stop_v2(slow, &Counted::onStopped, &slowStopped), 0);
    ASSERT_TRUE(host.waitForRequests(posted + 1)) << "the flush on stop posts nothing";
    ASSERT_EQ(corvane_ingest_stop_v2(other, &Counted::onStopped, &otherStopped), 0);
    EXPECT_TRUE(waitUntil([&] { return otherStopped.calls == 1; }, 5s)) << "the other stop waits for the flush on stop";
    EXPECT_EQ(slowStopped.calls, 0) << "the stop called back before its flush on stop had ended";

    host.setScript({});
    for (std::size_t sent = posted; sent < host.requestCount(); ++sent) host.release(sent);
    EXPECT_TRUE(waitUntil([&] {
        for (std::size_t sent = posted; sent < host.requestCount(); ++sent) {
            if (!host.request(sent).completion) host.release(sent);
        }
        return slowStopped.calls == 1;
    }));
    EXPECT_TRUE(waitUntil([&] { return otherStopped.calls == 1; }));
    EXPECT_EQ(corvane_offline(), 0);
    host.join();
    std::error_code ignored;
    for (const std::string& guid : {slowGuid, otherGuid}) std::filesystem::remove_all(dataRoot() / guid, ignored);
}

// What the error callback below restarts.
struct RestartedFromTheErrorCallback {
    static inline std::string guid;
    static inline std::atomic<corvane_IngestInstance*> instance{nullptr};

    static void onError(int) {
        if (corvane_IngestInstance* old = instance.exchange(nullptr)) {
            EXPECT_EQ(corvane_ingest_stop(old), 0);
            corvane_IngestInstance* again = nullptr;
            EXPECT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &again), 0);
            instance = again;
        }
    }
};

// The host stops and starts a configuration from the error callback, without the flush on stop: the new instance
// finds the old folder still locked, takes another, and sends what the stopped instance left once it has gone.
TEST(StoppedInstances, AStopAndStartFromTheErrorCallbackSendsWhatTheStoppedInstanceLeftPromptly) {
    using Restart = RestartedFromTheErrorCallback;
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    host.setScriptSource([](std::uint32_t verb, const std::string&) {
        HostScript script;
        // The identity service refuses the token, which ends in the error callback.
        if (verb == CORVANE_HTTP_VERB_GET) script.answer.status = 401;
        return script;
    });
    ASSERT_EQ(corvane_setConfig("", CORVANE_CONFIG_ERROR_RETRY_INTERVAL, "[]"), 0);
    Restart::guid = configuration(false);
    corvane_IngestInstance* first = nullptr;
    ASSERT_EQ(corvane_ingest_start(Restart::guid.c_str(), nullptr, &Restart::onError, &first), 0);
    for (int n = 1; n <= 3; ++n) {
        const std::string json = R"({"event.type":"left","n":)" + std::to_string(n) + "}";
        ASSERT_EQ(corvane_ingest_submitAnonEvent(first, json.c_str(), 1), 0);
    }
    // The batch timer of the instance started next, and so of its orphan instance.
    ASSERT_EQ(corvane_setConfig(Restart::guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "100"), 0);
    Restart::instance = first;
    ASSERT_EQ(corvane_online(), 0);
    ASSERT_EQ(corvane_setAccessToken("refused-token"), 0);

    EXPECT_TRUE(waitUntil([&] { return Restart::instance != nullptr && Restart::instance != first; }))
        << "the error callback did not restart the instance";
    EXPECT_TRUE(waitUntil([&] {
        const auto delivered = deliveredNumbers(host);
        return delivered.contains(1) && delivered.contains(2) && delivered.contains(3);
    })) << "the stopped instance's folder waits for the next rescan";

    EXPECT_EQ(corvane_setAccessToken(""), 0);
    corvane_IngestInstance* last = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (last = Restart::instance.exchange(nullptr)) != nullptr; }));
    EXPECT_EQ(corvane_ingest_stop(last), 0);
    EXPECT_EQ(corvane_offline(), 0);
    host.join();
    std::error_code ignored;
    std::filesystem::remove_all(dataRoot() / Restart::guid, ignored);
}

}  // namespace
}  // namespace corvane::test
