#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/config/ingest_config_provider.h"
#include "support/capture_logger.h"
#include "support/wait.h"

namespace corvane {
namespace {

using service::config::ingest::Config;

// The registered configurations, as the session keeps them; counts the fetches.
class FakeSource final {
public:
    Config getIngestConfig(const std::string& configGuid) {
        std::lock_guard lock(mutex_);
        ++fetches_;
        guids_.push_back(configGuid);
        if (failFrom_ != 0 && fetches_ >= failFrom_) throw std::runtime_error("source gone");
        const auto found = configs_.find(configGuid);
        return found != configs_.end() ? found->second : Config::loadDefaults();
    }

    void set(const std::string& configGuid, std::uint64_t ttl, const std::string& project = "p") {
        Config config = Config::loadDefaults();
        config.reserved.config.ttl = ttl;
        config.setup.ingest.project = project;
        std::lock_guard lock(mutex_);
        configs_[configGuid] = std::move(config);
    }

    void failFrom(int fetch) {
        std::lock_guard lock(mutex_);
        failFrom_ = fetch;
    }

    int fetches() const {
        std::lock_guard lock(mutex_);
        return fetches_;
    }

    std::vector<std::string> guids() const {
        std::lock_guard lock(mutex_);
        return guids_;
    }

    IngestConfigProvider::FetchFunction fetch() {
        return [this](std::string configGuid) { return getIngestConfig(configGuid); };
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Config> configs_;
    int fetches_ = 0;
    int failFrom_ = 0;
    std::vector<std::string> guids_;
};

std::string project(IngestConfigProvider& provider) {
    std::lock_guard lock(provider.mutex);
    return provider.config.setup.ingest.project;
}

TEST(IngestConfigProvider, FetchesAtConstructionAndSchedulesNothingBeforeStart) {
    test::CaptureLogger log;
    FakeSource source;
    source.set("guid-1", 60000, "first");
    IngestConfigProvider provider("guid-1", source.fetch(), nullptr);

    EXPECT_EQ(source.guids(), std::vector<std::string>{"guid-1"});
    EXPECT_EQ(project(provider), "first");
    EXPECT_EQ(log.find("Update config for configGuid=guid-1").size(), 1u);
    EXPECT_TRUE(log.find("Schedule update").empty());

    provider.start();
    EXPECT_EQ(log.find("Schedule update for configGuid=guid-1 after 60000 ms").size(), 1u);
}

TEST(IngestConfigProvider, AnUnregisteredGuidWorksWithTheDefaults) {
    FakeSource source;
    IngestConfigProvider provider("nobody", source.fetch(), nullptr);
    EXPECT_EQ(project(provider), "unknown-project-key");
}

TEST(IngestConfigProvider, RefusesAnEmptyFetchFunction) {
    EXPECT_THROW(IngestConfigProvider("guid-1", nullptr, nullptr), std::bad_function_call);
}

TEST(IngestConfigProvider, EachUpdateTakesUpChangesNotifiesAndWaitsTheNewTtl) {
    test::CaptureLogger log;
    FakeSource source;
    source.set("guid-1", 5, "first");
    std::atomic<int> updates{0};
    IngestConfigProvider provider("guid-1", source.fetch(), [&] { ++updates; });

    // The first wait is the ttl fetched at construction; the one after the update is the changed one.
    source.set("guid-1", 3600000, "second");
    provider.start();
    ASSERT_TRUE(test::waitUntil([&] { return updates.load() == 1; }));
    EXPECT_EQ(project(provider), "second");
    ASSERT_TRUE(test::waitUntil([&] { return log.find("after 3600000 ms").size() == 1; }));
    EXPECT_EQ(log.find("after 5 ms").size(), 1u);
    EXPECT_EQ(source.fetches(), 2);
    provider.engine().stop();
    EXPECT_EQ(updates.load(), 1);
}

TEST(IngestConfigProvider, EveryUpdateNotifiesEvenWhenNothingChanged) {
    FakeSource source;
    source.set("guid-1", 1);
    std::atomic<int> updates{0};
    IngestConfigProvider provider("guid-1", source.fetch(), [&] { ++updates; });
    provider.start();
    ASSERT_TRUE(test::waitUntil([&] { return updates.load() >= 3; }));
    provider.engine().stop();
    EXPECT_EQ(source.fetches(), updates.load() + 1);
}

TEST(IngestConfigProvider, AFailingFetchEndsTheUpdatesAfterItIsLogged) {
    test::CaptureLogger log;
    FakeSource source;
    source.set("guid-1", 1);
    source.failFrom(2);
    std::atomic<int> updates{0};
    IngestConfigProvider provider("guid-1", source.fetch(), [&] { ++updates; });
    provider.start();

    ASSERT_TRUE(test::waitUntil([&] { return !log.find("source gone").empty(); }));
    EXPECT_EQ(updates.load(), 0);
    EXPECT_EQ(log.find("Schedule update").size(), 1u);
    EXPECT_EQ(project(provider), "p");
}

TEST(IngestConfigProvider, ATtlBeyondTheClockWaitsAsLongAsTheClockAllows) {
    test::CaptureLogger log;
    FakeSource source;
    source.set("guid-1", UINT64_MAX);
    IngestConfigProvider provider("guid-1", source.fetch(), nullptr);
    provider.start();
    EXPECT_EQ(log.find("after 9223372036854775807 ms").size(), 1u);
    EXPECT_EQ(source.fetches(), 1);
}

TEST(IngestConfigProvider, ReadersAndUpdatesShareTheRecordSafely) {
    FakeSource source;
    source.set("guid-1", 0);
    std::atomic<int> updates{0};
    auto provider = std::make_unique<IngestConfigProvider>("guid-1", source.fetch(), [&] { ++updates; });
    provider->start();

    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            std::lock_guard lock(provider->mutex);
            EXPECT_EQ(provider->config.reserved.event.batchSize, 50u);
        }
    });
    ASSERT_TRUE(test::waitUntil([&] { return updates.load() >= 20; }));
    reading = false;
    reader.join();
    // Destruction stops the engine while updates keep coming.
    provider.reset();
    EXPECT_GE(source.fetches(), 21);
}

}  // namespace
}  // namespace corvane
