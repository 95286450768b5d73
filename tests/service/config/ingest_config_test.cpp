#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json_utils.h"
#include "service/config/ingest_config.h"
#include "service/config/service_hosts.h"
#include "support/capture_logger.h"

namespace corvane::service::config::ingest {
namespace {

using Prefixes = std::vector<std::string>;

// Every field of the record as one text, so that two records can be compared whole.
std::string describe(const Config& config) {
    std::ostringstream out;
    const IngestSetup& setup = config.setup.ingest;
    out << setup.project << '|' << setup.apiKey << '|' << static_cast<int>(setup.environment) << '|'
        << static_cast<int>(setup.sourceType) << '|' << static_cast<int>(setup.sourceCategory) << '|'
        << static_cast<int>(setup.consent) << '\n';
    const Reserved& reserved = config.reserved;
    out << reserved.validation.flag << '\n';
    const std::map<std::string, ValidationRule> rules(reserved.validation.rules.begin(),
                                                      reserved.validation.rules.end());
    for (const auto& [name, rule] : rules) {
        out << name << ':' << rule.required << '/' << rule.pattern.str() << '/' << rule.defaultValue << '\n';
    }
    out << reserved.security.encryptionEnabled << '|' << reserved.security.encryptionPassphrase << '\n';
    for (const std::string& prefix : reserved.event.standardKeyPrefixes) out << prefix << ',';
    out << '|' << reserved.event.batchSize << '|' << reserved.event.batchInterval << '|' << reserved.event.pauseInterval
        << '|' << reserved.event.orphanInstanceEnabled << '|' << reserved.event.flushOnStopEnabled << '\n';
    const FileRotation& rotation = reserved.filerotation;
    out << rotation.eventFileRotationSize << '|' << rotation.invalidEventFileRotationSize << '|'
        << rotation.eventFileRetentionPeriod << '|' << rotation.invalidEventFileRetentionPeriod << '|'
        << rotation.eventFolderSize << '|' << rotation.invalidEventFolderSize << '\n';
    out << reserved.heartbeat.urn << '|' << reserved.heartbeat.interval << '|' << reserved.config.urn << '|'
        << reserved.config.ttl;
    return out.str();
}

Config applied(const std::string& json) {
    Config config = Config::loadDefaults();
    config.overwriteWith(json);
    return config;
}

std::vector<test::LogLine> errorLines(const test::CaptureLogger& log) {
    std::vector<test::LogLine> errors;
    for (const auto& line : log.lines()) {
        if (line.level == static_cast<int>(LogLevel::error)) errors.push_back(line);
    }
    return errors;
}

TEST(IngestConfig, DefaultsHoldTheBuiltInValues) {
    test::CaptureLogger log(LogLevel::warn);
    const Config config = Config::loadDefaults();

    const IngestSetup& setup = config.setup.ingest;
    EXPECT_EQ(setup.project, "unknown-project-key");
    EXPECT_EQ(setup.apiKey, "unknown-api-key");
    EXPECT_EQ(setup.environment, Environment::stage);
    EXPECT_EQ(setup.sourceType, SourceType::component);
    EXPECT_EQ(setup.sourceCategory, SourceCategory::UNKNOWN);
    EXPECT_EQ(setup.consent, Consent::useDefault);

    const Reserved& reserved = config.reserved;
    EXPECT_TRUE(reserved.validation.flag);
    EXPECT_TRUE(reserved.security.encryptionEnabled);
    EXPECT_FALSE(reserved.security.encryptionPassphrase.empty());
    EXPECT_EQ(reserved.event.standardKeyPrefixes,
              (Prefixes{"context.", "env.", "event.", "exp.", "source.", "user.", "entity."}));
    EXPECT_EQ(reserved.event.batchSize, 50u);
    EXPECT_EQ(reserved.event.batchInterval, 30000u);
    EXPECT_EQ(reserved.event.pauseInterval, 300000u);
    EXPECT_TRUE(reserved.event.orphanInstanceEnabled);
    EXPECT_FALSE(reserved.event.flushOnStopEnabled);
    EXPECT_EQ(reserved.filerotation.eventFileRotationSize, 10485760u);
    EXPECT_EQ(reserved.filerotation.invalidEventFileRotationSize, 10485760u);
    EXPECT_EQ(reserved.filerotation.eventFileRetentionPeriod, 31536000000u);
    EXPECT_EQ(reserved.filerotation.invalidEventFileRetentionPeriod, 31536000000u);
    EXPECT_EQ(reserved.filerotation.eventFolderSize, 104857600u);
    EXPECT_EQ(reserved.filerotation.invalidEventFolderSize, 104857600u);
    EXPECT_EQ(reserved.heartbeat.urn, "");
    EXPECT_EQ(reserved.heartbeat.interval, 43200000u);
    EXPECT_EQ(reserved.config, (Service{"", 86400000}));

    const struct {
        const char* name;
        const char* pattern;
        const char* defaultValue;
    } rules[] = {
        {"event.workflow", ".*", "Unknown"},
        {"event.category", "^(DESKTOP|WEB|MOBILE|SERVICE|UNKNOWN)$", "UNKNOWN"},
        {"event.subcategory", "^(?:[A-Z][^\\s]*\\s*)+$", "Unknown"},
        {"event.type", "^[a-z]+$", "unknown"},
        {"event.subtype", "^[a-z0-9-]+$", "unknown"},
    };
    ASSERT_EQ(reserved.validation.rules.size(), std::size(rules));
    for (const auto& [name, pattern, defaultValue] : rules) {
        ASSERT_TRUE(reserved.validation.rules.contains(name)) << name;
        const ValidationRule& rule = reserved.validation.rules.at(name);
        EXPECT_TRUE(rule.required) << name;
        EXPECT_EQ(rule.pattern.str(), pattern) << name;
        EXPECT_EQ(rule.defaultValue, defaultValue) << name;
    }
    EXPECT_TRUE(boost::regex_match("Sign In Dialog", reserved.validation.rules.at("event.subcategory").pattern));

    // "UNKNOWN" is no recognised source category, so each load warns about it, and nothing else.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"unknown source category: UNKNOWN defaulting to UNKNOWN"});
}

TEST(IngestConfig, EachKeyPathSetsItsField) {
    const struct {
        const char* path;
        const char* value;
        std::function<bool(const Config&)> holds;
    } cases[] = {
        {"setup.ingest.project", "p1", [](const Config& c) { return c.setup.ingest.project == "p1"; }},
        {"setup.ingest.apiKey", "k1", [](const Config& c) { return c.setup.ingest.apiKey == "k1"; }},
        {"setup.ingest.environment", "PROD",
         [](const Config& c) { return c.setup.ingest.environment == Environment::prod; }},
        {"setup.ingest.sourceType", "Host",
         [](const Config& c) { return c.setup.ingest.sourceType == SourceType::host; }},
        {"setup.ingest.sourceCategory", "web",
         [](const Config& c) { return c.setup.ingest.sourceCategory == SourceCategory::WEB; }},
        {"setup.ingest.consent", "\"false\"",
         [](const Config& c) { return c.setup.ingest.consent == Consent::denied; }},
        {"reserved.validation.flag", "false", [](const Config& c) { return !c.reserved.validation.flag; }},
        {"reserved.security.encryptionEnabled", "false",
         [](const Config& c) { return !c.reserved.security.encryptionEnabled; }},
        {"reserved.security.encryptionPassphrase", "other",
         [](const Config& c) { return c.reserved.security.encryptionPassphrase == "other"; }},
        {"reserved.event.batchSize", "7", [](const Config& c) { return c.reserved.event.batchSize == 7; }},
        {"reserved.event.batchInterval", "8", [](const Config& c) { return c.reserved.event.batchInterval == 8; }},
        {"reserved.event.pauseInterval", "9", [](const Config& c) { return c.reserved.event.pauseInterval == 9; }},
        {"reserved.event.orphanInstanceEnabled", "false",
         [](const Config& c) { return !c.reserved.event.orphanInstanceEnabled; }},
        {"reserved.event.flushOnStopEnabled", "true",
         [](const Config& c) { return c.reserved.event.flushOnStopEnabled; }},
        {"reserved.filerotation.eventFileRotationSize", "11",
         [](const Config& c) { return c.reserved.filerotation.eventFileRotationSize == 11; }},
        {"reserved.filerotation.invalidEventFileRotationSize", "12",
         [](const Config& c) { return c.reserved.filerotation.invalidEventFileRotationSize == 12; }},
        {"reserved.filerotation.eventFileRetentionPeriod", "18446744073709551615",
         [](const Config& c) { return c.reserved.filerotation.eventFileRetentionPeriod == UINT64_MAX; }},
        {"reserved.filerotation.invalidEventFileRetentionPeriod", "0",
         [](const Config& c) { return c.reserved.filerotation.invalidEventFileRetentionPeriod == 0; }},
        {"reserved.filerotation.eventFolderSize", "1000000",
         [](const Config& c) { return c.reserved.filerotation.eventFolderSize == 1000000; }},
        {"reserved.filerotation.invalidEventFolderSize", "16",
         [](const Config& c) { return c.reserved.filerotation.invalidEventFolderSize == 16; }},
        {"reserved.heartbeat.urn", "beat", [](const Config& c) { return c.reserved.heartbeat.urn == "beat"; }},
        {"reserved.heartbeat.interval", "17", [](const Config& c) { return c.reserved.heartbeat.interval == 17; }},
        {"reserved.config.urn", "cfg", [](const Config& c) { return c.reserved.config.urn == "cfg"; }},
        {"reserved.config.ttl", "18", [](const Config& c) { return c.reserved.config.ttl == 18; }},
    };
    for (const auto& [path, value, holds] : cases) {
        test::CaptureLogger log(LogLevel::error);
        const Config config = applied(jsonFromDottedKey(path, value));
        EXPECT_TRUE(holds(config)) << path;
        EXPECT_TRUE(log.lines().empty()) << path;
    }

    // Fields absent from a text keep their values.
    const Config config = applied(R"({"setup":{"ingest":{"project":"p1"}}})");
    EXPECT_EQ(config.setup.ingest.apiKey, "unknown-api-key");
    EXPECT_EQ(config.reserved.event.batchSize, 50u);
}

TEST(IngestConfig, ValuesOfAnotherKindOrNameAreIgnoredWithoutAnError) {
    const char* texts[] = {
        R"({"reserved":{"event":{"batchSize":-5}}})",
        R"({"reserved":{"event":{"batchSize":1.5}}})",
        R"({"reserved":{"event":{"batchSize":"10"}}})",
        R"({"reserved":{"event":{"batchSize":null}}})",
        R"({"reserved":{"event":{"batchSize":{"value":10}}}})",
        R"({"setup":{"ingest":{"project":5,"apiKey":true,"consent":["true"]}}})",
        R"({"reserved":{"validation":{"flag":"false","rules":{"event.new":5}}}})",
        R"({"reserved":{"validation":{"rules":{"event.new":{"required":"yes","pattern":1}}}}})",
        R"({"reserved":{"event":{"standardKeyPrefixes":"x."}}})",
        R"({"reserved":{"heartbeat":{"interval":-1,"urn":2},"config":{"ttl":"1"}}})",
        R"({"reserved":{"filerotation":{"eventFolderSize":1e3}}})",
        R"({"setup":{"other":{"project":"p"}},"ingest":{"project":"p"},"reserved":{"unknown":{"batchSize":3}}})",
        R"({"reserved":5,"setup":"x"})",
    };
    const std::string defaults = describe(Config::loadDefaults());
    for (const char* text : texts) {
        test::CaptureLogger log(LogLevel::error);
        Config config = Config::loadDefaults();
        config.overwriteWith(text);
        // The one rule object that did end is added with its members at their defaults.
        config.reserved.validation.rules.erase("event.new");
        EXPECT_EQ(describe(config), defaults) << text;
        EXPECT_TRUE(log.lines().empty()) << text;
    }
}

TEST(IngestConfig, RulesAreOnlyAddedAndPrefixesOnlyAppended) {
    Config config = applied(R"({"reserved":{"validation":{"rules":{
        "event.type":{"required":false,"pattern":"^[a-z]$","default":"x"},
        "custom.id":{"pattern":"^[0-9]+$"},
        "custom.flag":{"required":true,"default":"off"}}}}})");

    const auto& rules = config.reserved.validation.rules;
    ASSERT_EQ(rules.size(), 7u);
    EXPECT_TRUE(rules.at("event.type").required);
    EXPECT_EQ(rules.at("event.type").pattern.str(), "^[a-z]+$");
    EXPECT_EQ(rules.at("event.type").defaultValue, "unknown");
    EXPECT_FALSE(rules.at("custom.id").required);
    EXPECT_EQ(rules.at("custom.id").pattern.str(), "^[0-9]+$");
    EXPECT_EQ(rules.at("custom.id").defaultValue, "");
    EXPECT_TRUE(rules.at("custom.flag").required);
    EXPECT_EQ(rules.at("custom.flag").pattern.str(), ".*");
    EXPECT_EQ(rules.at("custom.flag").defaultValue, "off");

    // A second text does not change a rule it names again.
    config.overwriteWith(R"({"reserved":{"validation":{"rules":{"custom.id":{"pattern":"^a$"}}}}})");
    EXPECT_EQ(config.reserved.validation.rules.at("custom.id").pattern.str(), "^[0-9]+$");

    config.overwriteWith(jsonFromDottedKey("reserved.event.standardKeyPrefixes", R"(["app.", 5, {"a":"b"}])"));
    config.overwriteWith(jsonFromDottedKey("reserved.event.standardKeyPrefixes", R"(["event."])"));
    EXPECT_EQ(config.reserved.event.standardKeyPrefixes,
              (Prefixes{"context.", "env.", "event.", "exp.", "source.", "user.", "entity.", "app.", "event."}));
}

TEST(IngestConfig, UnknownEnumerationTextsTakeTheirDefaultsWithAWarning) {
    test::CaptureLogger log(LogLevel::warn);
    Config config = Config::loadDefaults();
    config.overwriteWith(R"({"setup":{"ingest":{"environment":"prod","sourceType":"host","consent":"true"}}})");
    log.clear();
    config.overwriteWith(R"({"setup":{"ingest":{"environment":"qa","sourceType":"plugin","consent":"maybe"}}})");

    EXPECT_EQ(config.setup.ingest.environment, Environment::stage);
    EXPECT_EQ(config.setup.ingest.sourceType, SourceType::component);
    EXPECT_EQ(config.setup.ingest.consent, Consent::useDefault);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"unknown environment: qa defaulting to stage",
                                                        "unknown source type: plugin defaulting to component",
                                                        "unknown consent: maybe defaulting to default"}));
}

TEST(IngestConfig, ABatchSizeOfZeroCountsAsOne) {
    EXPECT_EQ(applied(R"({"reserved":{"event":{"batchSize":0}}})").reserved.event.batchSize, 1u);
}

TEST(IngestConfig, APartFileRotationSizeOfZeroIsIgnoredWithAWarning) {
    test::CaptureLogger log(LogLevel::warn);
    const Config config = applied(R"({"reserved":{"filerotation":{
        "eventFileRotationSize":0,"invalidEventFileRotationSize":0,"eventFolderSize":0,"eventFileRetentionPeriod":0}}})");

    EXPECT_EQ(config.reserved.filerotation.eventFileRotationSize, 10485760u);
    EXPECT_EQ(config.reserved.filerotation.invalidEventFileRotationSize, 10485760u);
    EXPECT_EQ(config.reserved.filerotation.eventFolderSize, 0u);
    EXPECT_EQ(config.reserved.filerotation.eventFileRetentionPeriod, 0u);
    ASSERT_EQ(log.find("=0").size(), 2u);
    for (const auto& line : log.find("=0")) {
        EXPECT_EQ(line.level, static_cast<int>(LogLevel::warn));
        EXPECT_EQ(line.module, "config");
    }
}

TEST(IngestConfig, AFailedParseKeepsWhatCameBeforeAndLogsNoText) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        // Truncated in the middle of "reserved".
        {R"({"setup":{"ingest":{"apiKey":"secret-key"}},"reserved":{"event":{"batchSize":7,"batchInterval":)",
         "failed to parse config error=json_error:3"},
        // A pattern that does not compile ends the parse; the rule before it was added, the rule itself is not.
        {R"({"setup":{"ingest":{"apiKey":"secret-key"}},"reserved":{"event":{"batchSize":7},
            "validation":{"rules":{"custom.ok":{"pattern":"a"},"custom.bad":{"pattern":"(a"}}},
            "heartbeat":{"interval":1}}})",
         "failed to parse config error=json_error:18"},
    };
    for (const auto& [text, line] : cases) {
        test::CaptureLogger log(LogLevel::trace);
        Config config = Config::loadDefaults();
        // The result tells the caller, which may then drop what was applied.
        EXPECT_TRUE(config.overwriteWith(text)) << text;
        EXPECT_EQ(config.setup.ingest.apiKey, "secret-key") << text;
        EXPECT_EQ(config.reserved.event.batchSize, 7u) << text;
        EXPECT_EQ(config.reserved.event.batchInterval, 30000u) << text;
        EXPECT_EQ(config.reserved.heartbeat.interval, 43200000u) << text;
        EXPECT_FALSE(config.reserved.validation.rules.contains("custom.bad")) << text;

        const auto errors = errorLines(log);
        ASSERT_EQ(errors.size(), 1u) << text;
        EXPECT_EQ(errors[0].message, line);
        EXPECT_EQ(errors[0].module, "config");
        for (const auto& logged : log.lines()) EXPECT_EQ(logged.message.find("secret-key"), std::string::npos);
    }
    EXPECT_TRUE(applied(cases[1].text).reserved.validation.rules.contains("custom.ok"));
    Config config = Config::loadDefaults();
    EXPECT_FALSE(config.overwriteWith(R"({"reserved":{"event":{"batchSize":7}}})"));
}

TEST(IngestConfig, ARootThatIsNoObjectChangesNothingAndIsReported) {
    const std::string defaults = describe(Config::loadDefaults());
    for (const char* text : {"[1]", "5", R"("text")", "null", "true"}) {
        test::CaptureLogger log(LogLevel::error);
        EXPECT_EQ(describe(applied(text)), defaults) << text;
        EXPECT_EQ(log.messages(), std::vector<std::string>{"failed to parse config error=json_error:18"}) << text;
    }
}

TEST(IngestConfig, TheIngestHostFollowsTheEnvironment) {
    EXPECT_FALSE(ingestServiceHost(Environment::stage).empty());
    EXPECT_NE(ingestServiceHost(Environment::stage), ingestServiceHost(Environment::prod));
    // Values outside the enumeration reach here unchecked from the host; they mean prod.
    EXPECT_EQ(ingestServiceHost(static_cast<Environment>(7)), ingestServiceHost(Environment::prod));
}

}  // namespace
}  // namespace corvane::service::config::ingest
