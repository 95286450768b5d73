#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json/json_utils.h"
#include "service/config/session_config.h"
#include "support/capture_logger.h"

namespace corvane::service::config::session {
namespace {

using Intervals = std::vector<std::uint64_t>;
using Names = std::vector<std::string>;

Config applied(const std::string& json) {
    Config config = Config::loadDefaults();
    config.overwriteWith(json);
    return config;
}

TEST(SessionConfig, DefaultsHoldTheBuiltInValues) {
    test::CaptureLogger log(LogLevel::warn);
    const Config config = Config::loadDefaults();
    const Reserved& reserved = config.reserved;

    EXPECT_EQ(reserved.network.pollInterval, 30000u);
    EXPECT_EQ(reserved.log.prefix, "corvane");
    EXPECT_EQ(reserved.log.level, LogLevel::info);
    EXPECT_EQ(reserved.error.retryInterval, (Intervals{30000, 60000, 300000, 900000}));
    EXPECT_EQ(reserved.filerotation.logFileRotationSize, 104857600u);
    EXPECT_EQ(reserved.filerotation.logFileRetentionPeriod, 7776000000u);
    EXPECT_EQ(reserved.filerotation.logFolderSize, 104857600u);
    EXPECT_EQ(reserved.identity.accountTypeAllowList, (Names{"type1", "type2e"}));
    EXPECT_EQ(reserved.config, (Service{"", 86400000}));
    for (const ServiceMap* endpoints : {&reserved.permission.endpoint, &reserved.identity.endpoint}) {
        ASSERT_EQ(endpoints->size(), 2u);
        for (const Environment environment : {Environment::stage, Environment::prod}) {
            EXPECT_FALSE(endpoints->at(environment).urn.empty());
            EXPECT_EQ(endpoints->at(environment).ttl, 86400000u);
        }
        EXPECT_NE(endpoints->at(Environment::stage).urn, endpoints->at(Environment::prod).urn);
    }
    EXPECT_NE(reserved.permission.endpoint.at(Environment::stage).urn,
              reserved.identity.endpoint.at(Environment::stage).urn);
    EXPECT_TRUE(log.lines().empty());
}

TEST(SessionConfig, EachKeyPathSetsItsField) {
    const struct {
        const char* path;
        const char* value;
        std::function<bool(const Config&)> holds;
    } cases[] = {
        {"reserved.network.pollInterval", "5", [](const Config& c) { return c.reserved.network.pollInterval == 5; }},
        {"reserved.log.prefix", "app", [](const Config& c) { return c.reserved.log.prefix == "app"; }},
        {"reserved.log.level", "TRACE", [](const Config& c) { return c.reserved.log.level == LogLevel::trace; }},
        {"reserved.error.retryInterval", "[1,2]",
         [](const Config& c) {
             return c.reserved.error.retryInterval == Intervals{1, 2};
         }},
        {"reserved.filerotation.logFileRotationSize", "6",
         [](const Config& c) { return c.reserved.filerotation.logFileRotationSize == 6; }},
        {"reserved.filerotation.logFileRetentionPeriod", "7",
         [](const Config& c) { return c.reserved.filerotation.logFileRetentionPeriod == 7; }},
        {"reserved.filerotation.logFolderSize", "8",
         [](const Config& c) { return c.reserved.filerotation.logFolderSize == 8; }},
        {"reserved.permission.endpoint.prod.urn", "https://perm.test/",
         [](const Config& c) {
             return c.reserved.permission.endpoint.at(Environment::prod).urn == "https://perm.test/";
         }},
        {"reserved.identity.endpoint.stage.ttl", "9",
         [](const Config& c) { return c.reserved.identity.endpoint.at(Environment::stage).ttl == 9; }},
        {"reserved.identity.accountTypeAllowList", R"(["a"])",
         [](const Config& c) { return c.reserved.identity.accountTypeAllowList == Names{"a"}; }},
        {"reserved.config.urn", "cfg", [](const Config& c) { return c.reserved.config.urn == "cfg"; }},
        {"reserved.config.ttl", "10", [](const Config& c) { return c.reserved.config.ttl == 10; }},
    };
    for (const auto& [path, value, holds] : cases) {
        test::CaptureLogger log(LogLevel::error);
        EXPECT_TRUE(holds(applied(jsonFromDottedKey(path, value)))) << path;
        EXPECT_TRUE(log.lines().empty()) << path;
    }
}

TEST(SessionConfig, ListsAreReplacedWholeAndKeepOnlyElementsOfTheirKind) {
    const struct {
        const char* json;
        Intervals intervals;
        Names accounts;
    } cases[] = {
        {R"({"reserved":{"error":{"retryInterval":[]},"identity":{"accountTypeAllowList":[]}}})", {}, {}},
        {R"({"reserved":{"error":{"retryInterval":[1,"2",-3,4.5,[5],{"a":6},7]},
             "identity":{"accountTypeAllowList":["x",1,["y"],{"a":"z"},"w"]}}})",
         {1, 7},
         {"x", "w"}},
        // Not an array: the lists stay as they are.
        {R"({"reserved":{"error":{"retryInterval":5},"identity":{"accountTypeAllowList":"x"}}})",
         {30000, 60000, 300000, 900000},
         {"type1", "type2e"}},
    };
    for (const auto& [json, intervals, accounts] : cases) {
        const Config config = applied(json);
        EXPECT_EQ(config.reserved.error.retryInterval, intervals) << json;
        EXPECT_EQ(config.reserved.identity.accountTypeAllowList, accounts) << json;
    }
}

TEST(SessionConfig, EndpointsMergeMemberByMember) {
    const Config defaults = Config::loadDefaults();
    test::CaptureLogger log(LogLevel::warn);
    const Config config = applied(R"({"reserved":{
        "identity":{"endpoint":{"prod":{"ttl":5}}},
        "permission":{"endpoint":{"qa1":{"urn":"perm.qa.test"}, "Prod":{"urn":7}}}}})");

    EXPECT_EQ(config.reserved.identity.endpoint.at(Environment::prod),
              (Service{defaults.reserved.identity.endpoint.at(Environment::prod).urn, 5}));
    EXPECT_EQ(config.reserved.identity.endpoint.at(Environment::stage),
              defaults.reserved.identity.endpoint.at(Environment::stage));
    // An unknown environment name stands for stage.
    EXPECT_EQ(config.reserved.permission.endpoint.at(Environment::stage), (Service{"perm.qa.test", 86400000}));
    EXPECT_EQ(config.reserved.permission.endpoint.at(Environment::prod),
              defaults.reserved.permission.endpoint.at(Environment::prod));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"unknown environment: qa1 defaulting to stage"});

    // An entry missing from the map is created empty before its members are applied.
    Config empty;
    empty.overwriteWith(R"({"reserved":{"identity":{"endpoint":{"prod":{"ttl":3}}}}})");
    EXPECT_EQ(empty.reserved.identity.endpoint, (ServiceMap{{Environment::prod, Service{"", 3}}}));
}

TEST(SessionConfig, WrongKindsAndUnknownTextsKeepOrDefaultTheField) {
    test::CaptureLogger log(LogLevel::warn);
    const Config config = applied(R"({"reserved":{"log":{"prefix":5,"level":"loud"},
        "network":{"pollInterval":-1},"filerotation":{"logFolderSize":"1"},"config":{"ttl":2.5}}})");

    EXPECT_EQ(config.reserved.log.prefix, "corvane");
    EXPECT_EQ(config.reserved.log.level, LogLevel::error);
    EXPECT_EQ(config.reserved.network.pollInterval, 30000u);
    EXPECT_EQ(config.reserved.filerotation.logFolderSize, 104857600u);
    EXPECT_EQ(config.reserved.config.ttl, 86400000u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"unknown loglevel: loud defaulting to error"});
}

TEST(SessionConfig, AFailedParseKeepsWhatCameBeforeAndLogsTheText) {
    const std::string text = R"({"reserved":{"network":{"pollInterval":5}, "log" "prefix"}})";
    test::CaptureLogger log(LogLevel::error);
    const Config config = applied(text);

    EXPECT_EQ(config.reserved.network.pollInterval, 5u);
    EXPECT_EQ(config.reserved.log.prefix, "corvane");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].module, "session.config");
    EXPECT_EQ(log.lines()[0].message, "failed to parse config error=json_error:5 json=" + text);

    log.clear();
    applied("[]");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"failed to parse config error=json_error:18 json=[]"});
}

}  // namespace
}  // namespace corvane::service::config::session
