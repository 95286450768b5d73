/*
 * Runs the network monitor against a scripted connectivity check and compares the number of
 * checks, the reported states and the log lines. A start makes two checks, one of its own and one
 * as the poller starts; later ones come from poll timers or restarts. Timer polls run beside the
 * test, so the script position and the reports share a mutex, and tests either wait for a report
 * or log line or hold a chosen check to fix the moment at which they act.
 */
#include "core/network/network_monitor.h"

#include "support/capture_logger.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane {
namespace {

using State = std::optional<NetworkState>;
constexpr State kOffline = NetworkState::offline;
constexpr State kOnline = NetworkState::online;
// An empty script entry makes getNetworkState throw instead of answering.
constexpr State kThrows = std::nullopt;

// A monitor whose connectivity check answers from a script, one entry per check; the last entry repeats.
class ScriptedMonitor final : public NetworkMonitor {
public:
    // The script needs at least one entry, because getNetworkState subtracts one from its size.
    // The callback is set here, before a test can call start, so the first report is recorded too.
    explicit ScriptedMonitor(std::vector<State> script) : script_(std::move(script)) {
        setCallback([this](NetworkState state) {
            std::lock_guard lock(mutex_);
            reports_.push_back(state);
        });
    }
    // Has to run while this class's members exist: the poller calls getNetworkState, which uses
    // the mutex and the script, and both are destroyed before the base destructor runs.
    ~ScriptedMonitor() override { releasePoller(); }

    NetworkState getNetworkState() override {
        std::unique_lock lock(mutex_);
        // Counted before any hold or throw, so checks() includes a check that is still held or
        // that failed.
        const std::size_t check = checks_++;
        if (check == held_) {
            holding_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, which lets the test call checks() or release() while the
            // poll stands still here.
            changed_.wait(lock, [this] { return !holding_; });
        }
        // With four entries, the check with index 5 reads entry 3, the last one.
        const State answer = script_[std::min(check, script_.size() - 1)];
        if (!answer) throw std::runtime_error("connectivity check failed");
        return *answer;
    }

    // Check `index` (0 for the first) waits inside the check until `release`.
    void holdCheck(std::size_t index) {
        std::lock_guard lock(mutex_);
        // Must be set before that check begins, since the index is compared once, on entry.
        held_ = index;
    }
    bool awaitHeld() {
        std::unique_lock lock(mutex_);
        // The predicate also covers a hold that began before this call. False means that no check
        // was held within ten seconds.
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Clearing the index as well keeps a check that has not been reached yet from stopping
        // later. A second call does no harm, which the Release guard below relies on.
        held_ = kNone;
        holding_ = false;
        changed_.notify_all();
    }

    std::size_t checks() {
        std::lock_guard lock(mutex_);
        return checks_;
    }
    std::vector<NetworkState> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    bool startNative() override { return false; }
    void stopNative() override {}

    static constexpr std::size_t kNone = SIZE_MAX;

    // Guards the script's position, the held check and the reports.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> script_;
    std::size_t checks_ = 0;
    std::size_t held_ = kNone;
    bool holding_ = false;
    std::vector<NetworkState> reports_;
};

class NetworkMonitorTest : public ::testing::Test {
protected:
    // Messages of the monitor and the poller at info and below, in order.
    std::vector<std::string> monitorMessages() {
        std::vector<std::string> messages;
        for (const auto& record : capture.lines()) {
            const bool ours = record.module == "netmon" || record.module == "netpoll";
            if (ours && record.level <= static_cast<int>(LogLevel::info)) messages.push_back(record.message);
        }
        return messages;
    }
    // Counts exact matches from any module and at any captured level, unlike monitorMessages.
    std::size_t count(const std::string& message) {
        const auto records = capture.lines();
        return std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.message == message; });
    }

    // As a fixture member it outlives the monitor a test creates in its body, so it also captures
    // lines logged while that monitor is destroyed.
    test::CaptureLogger capture{LogLevel::trace};
};

TEST_F(NetworkMonitorTest, StartsOfflineAndUnstartedWithThePlatformCheck) {
    const auto monitor = NetworkMonitor::create();
    EXPECT_EQ(monitor->currentState(), NetworkState::offline);
    EXPECT_EQ(monitor->pollInterval(), 30000u);
    const NetworkState now = monitor->getNetworkState();
    EXPECT_TRUE(now == NetworkState::online || now == NetworkState::offline);
    EXPECT_EQ(monitor->currentState(), NetworkState::offline) << "a check alone reports nothing";
}

TEST_F(NetworkMonitorTest, OnlineAtStartChecksTwiceReportsOnceAndArmsNoTimer) {
    ScriptedMonitor monitor({kOnline});
    monitor.start();
    // The state changes on the first check, before the poller starts; the second check finds the
    // same state, hence two checks but one report.
    EXPECT_EQ(monitor.checks(), 2u);
    EXPECT_EQ(monitor.reports(), std::vector{NetworkState::online});
    EXPECT_EQ(monitor.currentState(), NetworkState::online);
    EXPECT_EQ(monitorMessages(),
              (std::vector<std::string>{"Starting network monitor", "network is online", "Starting network poller"}));

    // No timer is pending, so a restart checks again at once.
    monitor.restartPolling();
    EXPECT_EQ(monitor.checks(), 3u);
    EXPECT_EQ(count("Starting network poller"), 2u);
    EXPECT_EQ(monitor.reports().size(), 1u);
}

TEST_F(NetworkMonitorTest, OfflineAtStartPollsUntilACheckFindsTheNetwork) {
    // Entries 0 and 1 answer the start, entries 2 and 3 the first two timer polls.
    ScriptedMonitor monitor({kOffline, kOffline, kOffline, kOnline});
    monitor.setPollInterval(5);
    monitor.start();
    ASSERT_TRUE(test::waitUntil([&] { return !monitor.reports().empty(); }));
    EXPECT_EQ(monitor.reports(), std::vector{NetworkState::online});
    EXPECT_EQ(monitor.checks(), 4u);

    // Polling has ended: a restart is a fresh start that checks at once.
    monitor.restartPolling();
    EXPECT_EQ(monitor.checks(), 5u);
    EXPECT_EQ(count("Starting network poller"), 2u);
}

TEST_F(NetworkMonitorTest, RestartWhileATimerIsPendingOnlyNotesIt) {
    ScriptedMonitor monitor({kOffline});
    // Long enough that no timer poll falls within the test, so the count of two stays exact.
    monitor.setPollInterval(3600000);
    monitor.start();
    monitor.restartPolling();
    EXPECT_EQ(monitor.checks(), 2u);
    EXPECT_EQ(count("Network poller timer is already running"), 1u);
    // The monitor begins offline, so finding it offline is no change and is not reported.
    EXPECT_TRUE(monitor.reports().empty());
}

TEST_F(NetworkMonitorTest, ARestartDuringAPollJoinsItsChain) {
    // The third check is the first timer's poll: a restart that lands while it checks must not start a chain of
    // its own beside it.
    ScriptedMonitor monitor({kOffline, kOffline, kOffline, kOnline});
    monitor.setPollInterval(1);
    monitor.holdCheck(2);
    // Declared after the monitor and so destroyed before it: if an assertion returns early, the
    // held check is let go before the monitor is torn down.
    const struct Release {
        ScriptedMonitor& monitor;
        ~Release() { monitor.release(); }
    } releaseAtEnd{monitor};
    monitor.start();
    ASSERT_TRUE(monitor.awaitHeld());
    monitor.restartPolling();
    EXPECT_EQ(monitor.checks(), 3u);
    EXPECT_EQ(count("Network poller timer is already running"), 1u);
    monitor.release();

    // The one chain goes on to find the network, and then polling has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !monitor.reports().empty(); }));
    EXPECT_EQ(monitor.checks(), 4u);
    monitor.restartPolling();
    EXPECT_EQ(monitor.checks(), 5u);
}

TEST_F(NetworkMonitorTest, EveryStartChecksAnewAndReplacesThePoller) {
    ScriptedMonitor monitor({kOnline});
    monitor.start();
    capture.clear();
    monitor.start();
    // The count runs on over both starts, two checks each. The state is still online, so the
    // second start logs no "network is online" line.
    EXPECT_EQ(monitor.checks(), 4u);
    EXPECT_EQ(monitorMessages(),
              (std::vector<std::string>{"Starting network monitor", "Starting network poller",
                                        "Begin Stopping network poller", "End Stopping network poller"}));
}

TEST_F(NetworkMonitorTest, StopLeavesThePollerRunning) {
    ScriptedMonitor monitor({kOffline});
    monitor.setPollInterval(1);
    monitor.start();
    monitor.stop();
    EXPECT_EQ(count("Stopping network monitor"), 0u);
    // Two of the six checks belong to start, so at least four are timer polls. The script stays
    // offline, so finding the network cannot end the polling.
    EXPECT_TRUE(test::waitUntil([&] { return monitor.checks() >= 6; }));
}

TEST_F(NetworkMonitorTest, AFailedPollEndsPollingUntilTheNextRestart) {
    ScriptedMonitor monitor({kOffline, kOffline, kThrows, kOnline});
    monitor.setPollInterval(1);
    monitor.start();
    // Waits for the logged failure rather than for the third check, because the count rises before
    // the exception is thrown.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto records = capture.lines();
        return std::any_of(records.begin(), records.end(), [](const auto& r) {
            return r.module == "utils" && r.message.find("connectivity check failed") != std::string::npos;
        });
    }));
    EXPECT_EQ(monitor.checks(), 3u);

    // The restart checks within the call, so the report can be compared below without waiting.
    monitor.restartPolling();
    EXPECT_EQ(monitor.checks(), 4u);
    EXPECT_EQ(monitor.reports(), std::vector{NetworkState::online});
}

TEST_F(NetworkMonitorTest, ATimerThatFiresAtOnceNeverLeavesPollingStuck) {
    // With no delay a poll may run, and find the network, before the timer that started it is even noted as
    // pending; afterwards a restart must still check again.
    std::vector<std::jthread> load;
    // Keeps the processors busy to vary how the threads interleave. hardware_concurrency may
    // return 0, hence the minimum of one, which gives two threads. The jthreads are stopped and
    // joined when the vector goes, also after a failed assertion.
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([](std::stop_token stop) {
            while (!stop.stop_requested()) {
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        ScriptedMonitor monitor({kOffline, kOffline, kOffline, kOffline, kOnline});
        monitor.setPollInterval(0);
        monitor.start();
        ASSERT_TRUE(test::waitUntil([&] { return !monitor.reports().empty(); })) << round;
        monitor.restartPolling();
        // Two checks from start, three polls of which the last finds the network, and one from the
        // restart make six. A poller that still believed a timer was pending would stay at five.
        ASSERT_EQ(monitor.checks(), 6u) << round;
    }
}

}  // namespace
}  // namespace corvane
