#include "ingest/session/session_config_provider.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ingest/session/settings_logger.h"
#include "support/capture_logger.h"
#include "support/wait.h"

namespace corvane {
namespace {

using Config = service::config::session::Config;

Config configFrom(const std::string& json) {
    Config config = Config::loadDefaults();
    config.overwriteWith(json);
    return config;
}

TEST(SessionConfigProvider, FirstRefreshAppliesTheLogSettingsWithoutNotifying) {
    test::SettingsLogger logger;
    std::atomic<int> fetched{0};
    std::atomic<int> notified{0};
    SessionConfigProvider provider(
        [&] {
            ++fetched;
            return configFrom(R"({"reserved":{"log":{"prefix":"host","level":"debug"},
                "filerotation":{"logFileRotationSize":11,"logFileRetentionPeriod":22,"logFolderSize":33}}})");
        },
        [&] { ++notified; });

    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(logger.level(), static_cast<int>(LogLevel::debug));
    const auto files = logger.files();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->prefix, "host");
    EXPECT_EQ(files->rotationSize, 11u);
    EXPECT_EQ(files->retentionMs, 22);
    EXPECT_EQ(files->folderSizeLimit, 33u);
    std::lock_guard lock(provider.mutex);
    EXPECT_EQ(provider.config.reserved.log.prefix, "host");
}

TEST(SessionConfigProvider, RefreshesPeriodicallyOnceStartedAndNeverAfterDestruction) {
    test::SettingsLogger logger;
    std::atomic<int> fetched{0};
    std::atomic<int> notified{0};
    {
        SessionConfigProvider provider(
            [&] {
                ++fetched;
                return configFrom(R"({"reserved":{"config":{"ttl":5}}})");
            },
            [&] { ++notified; });
        provider.start();
        ASSERT_TRUE(test::waitUntil([&] { return notified >= 3; }));
        EXPECT_GE(fetched, 4);
        EXPECT_GE(logger.configured(), 4);
    }
    const int after = fetched;
    // Several periods: a refresh left pending would have run by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fetched, after);
}

TEST(SessionConfigProvider, WithoutALoggerRefreshOnlyStores) {
    const auto previous = exchangeLogger(nullptr);
    SessionConfigProvider provider([] { return configFrom(R"({"reserved":{"log":{"prefix":"p"}}})"); }, {});
    exchangeLogger(previous);
    std::lock_guard lock(provider.mutex);
    EXPECT_EQ(provider.config.reserved.log.prefix, "p");
}

TEST(SessionConfigProvider, DestructionIsLogged) {
    test::CaptureLogger capture(LogLevel::info);
    {
        SessionConfigProvider provider([] { return Config::loadDefaults(); }, {});
    }
    const auto lines = capture.find("In ~SessionConfigProvider");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, "session.configprovider");
}

TEST(SessionConfigProvider, ServiceUrlsGetASchemeWhenTheyHaveNone) {
    SessionConfigProvider provider(
        [] {
            return configFrom(R"({"reserved":{
                "identity":{"endpoint":{"stage":{"urn":"id.example"},"prod":{"urn":"http://127.0.0.1:8/id/"}}},
                "permission":{"endpoint":{"stage":{"urn":"perm.example"},"prod":{"urn":"https://perm.example/"}}}}})");
        },
        {});
    EXPECT_EQ(provider.getIdentityUrl(Environment::stage), "https://id.example");
    EXPECT_EQ(provider.getIdentityUrl(Environment::prod), "http://127.0.0.1:8/id/");
    EXPECT_EQ(provider.getPermissionUrl(Environment::stage), "https://perm.example");
    EXPECT_EQ(provider.getPermissionUrl(Environment::prod), "https://perm.example/");
    EXPECT_THROW(provider.getIdentityUrl(static_cast<Environment>(7)), std::out_of_range);
}

TEST(SessionConfigProvider, AllowListIgnoresCaseButNothingElse) {
    SessionConfigProvider provider(
        [] {
            Config config = Config::loadDefaults();
            config.reserved.identity.accountTypeAllowList = {"type1", "Type2E", std::string("cut\0tail", 8), ""};
            return config;
        },
        {});
    const struct {
        const char* accountType;
        bool allowed;
    } cases[] = {{"type1", true}, {"TYPE1", true}, {"type2e", true}, {"type1 ", false},
                 {"type", false}, {"cut", true},   {"", true},       {"type3", false}};
    for (auto [accountType, allowed] : cases) EXPECT_EQ(provider.isAllowedAccount(accountType), allowed) << accountType;
}

TEST(SessionConfigProvider, EmptyAllowListAllowsNoAccount) {
    SessionConfigProvider provider(
        [] { return configFrom(R"({"reserved":{"identity":{"accountTypeAllowList":[]}}})"); }, {});
    EXPECT_FALSE(provider.isAllowedAccount("type1"));
    EXPECT_FALSE(provider.isAllowedAccount(""));
}

TEST(SessionConfigProvider, RetryIntervalsAreCopied) {
    SessionConfigProvider provider([] { return configFrom(R"({"reserved":{"error":{"retryInterval":[5,7]}}})"); }, {});
    EXPECT_EQ(provider.getRetryIntervals(), (std::vector<std::uint64_t>{5, 7}));
}

}  // namespace
}  // namespace corvane
