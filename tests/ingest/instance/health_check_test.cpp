#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ingest/instance/health_check.h"
#include "support/capture_logger.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class HealthCheckTest : public ::testing::Test {
protected:
    IngestConfigProvider provider{
        "guid", [](const std::string&) { return IngestConfigProvider::Config::loadDefaults(); }, {}};
    debug::Statistics statistics{"0"};

    std::mutex mutex;
    std::vector<std::string> sent;
    std::vector<std::thread::id> threads;

    HealthCheckTest() { setInterval(43200000); }

    void setInterval(std::uint64_t ms) {
        const std::lock_guard lock(provider.mutex);
        provider.config.reserved.heartbeat.interval = ms;
    }

    HealthCheck::MetaEventCallback recorder() {
        return [this](MetaEvent event) {
            const std::lock_guard lock(mutex);
            sent.push_back(std::move(event.json));
            threads.push_back(std::this_thread::get_id());
        };
    }

    std::size_t count() {
        const std::lock_guard lock(mutex);
        return sent.size();
    }
};

TEST_F(HealthCheckTest, AStopSoonAfterTheStartSendsOnlyTheLastHeartbeatOnTheStoppingThread) {
    HealthCheck check(&provider, &statistics);
    check.setMetaEventCallback(recorder());
    check.start();
    statistics.add("0", PipelineKind::anon, debug::Item::event, debug::Action::saved, debug::Reason::success, 3);
    check.stop();
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(sent[0], makeHeartbeatEvent(statistics).json);
}

TEST_F(HealthCheckTest, HeartbeatsRepeatAndAChangedIntervalAppliesFromTheNextArming) {
    setInterval(5);
    HealthCheck check(&provider, &statistics);
    check.setMetaEventCallback(recorder());
    check.start();
    ASSERT_TRUE(test::waitUntil([&] { return count() >= 3; }));

    // The heartbeat armed already still fires; the ones after it wait a day.
    setInterval(86400000);
    const std::size_t before = count();
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(count(), before + 1);
    check.stop();
}

TEST_F(HealthCheckTest, OneTimedHeartbeatIsLoggedAsTwoNestedScopes) {
    test::CaptureLogger log(LogLevel::trace);
    setInterval(1);
    HealthCheck check(&provider, &statistics);
    std::atomic<int> calls{0};
    check.setMetaEventCallback([&](MetaEvent) {
        // Stop re-arming after the first: the next heartbeat waits a day.
        setInterval(86400000);
        ++calls;
    });
    check.start();
    ASSERT_TRUE(test::waitUntil([&] { return calls >= 1 && !log.find("End timer fire").empty(); }));
    check.stop();

    std::vector<std::string> scopes;
    for (const auto& line : log.lines()) {
        if (line.module == "healthcheck" && line.level == static_cast<int>(LogLevel::trace)) {
            scopes.push_back(line.message);
        }
    }
    const std::vector<std::string> expected = {"Begin timer fire", "Begin health check timeout",
                                               "End health check timeout", "End timer fire"};
    ASSERT_GE(scopes.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(scopes.begin(), scopes.begin() + 4), expected);
}

TEST_F(HealthCheckTest, AFailingSubmitNeitherStopsTheHeartbeatsNorLeavesStop) {
    test::CaptureLogger log(LogLevel::error);
    setInterval(5);
    HealthCheck check(&provider, &statistics);
    std::atomic<int> calls{0};
    check.setMetaEventCallback([&](MetaEvent) {
        ++calls;
        throw std::runtime_error("disk full");
    });
    check.start();
    ASSERT_TRUE(test::waitUntil([&] { return calls >= 2; }));
    EXPECT_NO_THROW(check.stop());
    EXPECT_FALSE(log.find("disk full").empty());
}

}  // namespace
}  // namespace corvane
