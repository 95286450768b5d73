#include "ingest/session/session.h"

#include <gtest/gtest.h>

#include "ingest/session/session_support.h"
#include "ingest/session/settings_logger.h"
#include "support/wait.h"

namespace corvane {
namespace {

// The local configuration lives as long as the process: each test puts back the values it changes.
class LocalValue {
public:
    LocalValue(std::string path, std::string restore) : path_(std::move(path)), restore_(std::move(restore)) {}
    ~LocalValue() { Session::setLocalConfig(path_, restore_); }
    void set(const std::string& value) { Session::setLocalConfig(path_, value); }

private:
    std::string path_;
    std::string restore_;
};

TEST(SessionConfig, PollIntervalAppliesFromTheStartAndAtOnceWhenChanged) {
    LocalValue pollInterval("reserved.network.pollInterval", "30000");
    pollInterval.set("1234");
    test::SessionFixture fixture;
    EXPECT_EQ(fixture.monitor().pollInterval(), 1234u);

    pollInterval.set("4321");
    EXPECT_TRUE(test::waitUntil([&] { return fixture.monitor().pollInterval() == 4321u; }));
}

TEST(SessionConfig, LevelFromTheEnvironmentWinsOverTheHostsLevel) {
    LocalValue level("reserved.log.level", "info");
    {
        test::ScopedEnv variable("CORVANE_CONFIG_RESERVED_LOG_LEVEL", "trace");
        test::SessionFixture fixture;
        test::SettingsLogger logger(static_cast<int>(LogLevel::warn));
        level.set("error");
        EXPECT_EQ(Session::getLocalConfig().reserved.log.level, LogLevel::trace);
        EXPECT_TRUE(test::waitUntil([&] { return logger.level() == static_cast<int>(LogLevel::trace); }))
            << "the change task's refresh keeps the level of the variable";
    }
}

TEST(SessionConfig, ChangeTakesOverTheSessionLevelValuesAndTheRefreshPeriod) {
    LocalValue intervals("reserved.error.retryInterval", "[30000,60000,300000,900000]");
    LocalValue period("reserved.config.ttl", "86400000");
    test::SessionFixture fixture;
    test::SettingsLogger logger;

    intervals.set("[5,6]");
    EXPECT_TRUE(test::waitUntil([&] {
        return fixture.session().getRetryIntervals() == std::vector<std::uint64_t>{5, 6};
    }));

    const int before = logger.configured();
    period.set("10");
    EXPECT_TRUE(test::waitUntil([&] { return logger.configured() >= before + 4; }))
        << "the new period applies from the change on";
}

TEST(SessionConfig, IngestConfigurationsStartFromTheBuiltInOneAndReachNoInstance) {
    test::SessionFixture fixture;
    Session& session = fixture.session();
    const auto instance = fixture.start("guid");
    fixture.drain();
    const int refreshes = instance->refreshes;

    const auto builtIn = session.getIngestConfig("unregistered");
    EXPECT_EQ(builtIn.setup.ingest.project, "unknown-project-key");

    session.setConfig("guid", "reserved.event.batchSize", "7");
    session.setConfig("guid", "setup.ingest.consent", "\"false\"");
    auto config = session.getIngestConfig("guid");
    EXPECT_EQ(config.reserved.event.batchSize, 7u);
    EXPECT_EQ(config.setup.ingest.consent, Consent::denied);
    EXPECT_EQ(config.setup.ingest.project, builtIn.setup.ingest.project);

    service::config::ingest::IngestSetup setup{
        "project", "key", Environment::prod, SourceType::host, SourceCategory::WEB, Consent::granted};
    session.setIngestConfig("guid", setup);
    setup.project = "second";
    session.setIngestConfig("guid", setup);
    config = session.getIngestConfig("guid");
    EXPECT_EQ(config.setup.ingest.project, "second");
    EXPECT_EQ(config.setup.ingest.apiKey, "key");
    EXPECT_EQ(config.setup.ingest.environment, Environment::prod);
    EXPECT_EQ(config.setup.ingest.sourceType, SourceType::host);
    EXPECT_EQ(config.setup.ingest.sourceCategory, SourceCategory::WEB);
    EXPECT_EQ(config.setup.ingest.consent, Consent::granted);
    EXPECT_EQ(config.reserved.event.batchSize, 7u) << "values set one by one stay";

    fixture.drain();
    EXPECT_EQ(instance->refreshes, refreshes) << "a running instance takes changes up at its own refresh";
}

}  // namespace
}  // namespace corvane
