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

}  // namespace
}  // namespace corvane::test
