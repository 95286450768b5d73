/*
 * Runs JSON events through the validator and checks both the outcome and the text it leaves
 * behind, since validation rewrites the string it is given. Rules come from the configuration
 * provider, either the built-in defaults or a small set made for one test, and each rule says
 * whether a member is required, which pattern its value must match and which default fills it in
 * when absent. Failures arrive as exceptions, which a helper turns into error codes so that tests
 * can compare them. The last tests replace the configuration between validations and during them.
 */
#include "ingest/event/event_validator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/types/error.h"
#include "provider_fixture.h"
#include "support/capture_logger.h"

namespace corvane {
namespace {

using Config = IngestConfigProvider::Config;
using service::config::ingest::ValidationRule;

// Gives the code of the exception, or an empty code when validation succeeds. The text is taken by
// reference because callers look at what validation made of it. Exceptions other than system
// errors pass through and fail the test.
std::error_code failureOf(EventValidator& validator, std::string& json, int validate) {
    try {
        validator.validate(json, validate);
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

// The given rules replace the whole rule set instead of adding to the built-in one. The tests that
// use this pass 1 for validation, so their result does not depend on the flag in the
// configuration.
Config withRules(std::initializer_list<std::pair<const std::string, ValidationRule>> rules) {
    Config config;
    config.reserved.validation.rules = rules;
    return config;
}

class EventValidatorTest : public ::testing::Test {
protected:
    // Must stay declared before the validator, which receives a raw pointer to it: members are
    // built in this order and destroyed in reverse, so the provider outlives its user.
    std::unique_ptr<IngestConfigProvider> provider = test::makeProvider(Config::loadDefaults());
    EventValidator validator{provider.get()};
    test::CaptureLogger log{LogLevel::warn};
};

// The last argument selects the mode: 0 leaves the text as it is, -1 follows the flag of the
// configuration, and other values validate. Even with 0 the text must be a JSON object, so an
// array, a bare word and an empty string are refused.
TEST_F(EventValidatorTest, LeavesTheTextAloneWithoutValidation) {
    const std::string text = R"( { "a" : 1 } )";
    std::string json = text;
    EXPECT_EQ(failureOf(validator, json, 0), std::error_code());
    EXPECT_EQ(json, text);

    provider->config.reserved.validation.flag = false;
    EXPECT_EQ(failureOf(validator, json, -1), std::error_code());
    EXPECT_EQ(json, text);

    // Any value other than 0 and -1 validates, whatever the flag says.
    EXPECT_EQ(failureOf(validator, json, -2), std::error_code());
    // Validated text comes back compact and with defaults added, so a changed string is the sign
    // that validation ran.
    EXPECT_NE(json, text);

    for (const char* notAnObject : {"[1]", "x", ""}) {
        std::string bad = notAnObject;
        EXPECT_EQ(failureOf(validator, bad, 0), CorvaneError::invalid_json) << notAnObject;
    }
}

TEST_F(EventValidatorTest, AddsTheDefaultsOfAbsentRequiredMembersInRuleOrder) {
    std::string json = R"({"event.type":"click"})";
    ASSERT_EQ(failureOf(validator, json, -1), std::error_code());

    // Starts without the closing brace so that members can be appended in the order in which the
    // configuration holds its rules. Every built-in rule apart from the one already present is
    // expected to add its default, so a new optional rule among the defaults would break this
    // test.
    std::string expected = R"({"event.type":"click")";
    for (const auto& [name, rule] : provider->config.reserved.validation.rules) {
        if (name != "event.type") expected += ",\"" + name + "\":\"" + rule.defaultValue + "\"";
    }
    EXPECT_EQ(json, expected + "}");
    EXPECT_NE(json.find(R"("event.category":"UNKNOWN")"), std::string::npos);
    EXPECT_NE(json.find(R"("event.workflow":"Unknown")"), std::string::npos);
}

// Each text breaks the rule of a single member. The log must hold one line with just the member's
// name; comparing the whole message also makes sure that the value, which may be user data, is not
// written.
TEST_F(EventValidatorTest, RefusesAValueThatBreaksItsRule) {
    const struct {
        const char* member;
        const char* json;
    } cases[] = {
        {"event.category", R"({"event.category":"desktop"})"},
        {"event.type", R"({"event.type":5})"},
        {"event.subtype", R"({"event.subtype":"has space"})"},
        {"event.subcategory", R"({"event.subcategory":"lower"})"},
        // The matcher gives up on this one rather than matching for ever; it is no match.
        {"event.subcategory", R"({"event.subcategory":"AAAAAAAAAAAAAAA a"})"},
    };
    for (const auto& [member, text] : cases) {
        log.clear();
        std::string json = text;
        EXPECT_EQ(failureOf(validator, json, 1), CorvaneError::invalid_event_format) << text;
        const auto lines = log.find("Invalid attribute: ");
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0].message, std::string("Invalid attribute: ") + member);
        EXPECT_EQ(lines[0].module, "event.validator");
        EXPECT_EQ(lines[0].level, static_cast<int>(LogLevel::warn));
    }
}

TEST_F(EventValidatorTest, MatchesTheWholeValueText) {
    provider->updateConfig(withRules({
        {"word", {true, boost::regex("[a-z]{3}"), ""}},
        {"object", {false, boost::regex(R"(\{"x":"y"\})"), ""}},
        {"number", {false, boost::regex("5"), ""}},
    }));
    // A pattern has to cover the whole value, so [a-z]{3} accepts abc but neither xabc nor abcx.
    // Strings are matched without their quotes, which is why 5 and "5" both pass the pattern 5.
    // Other values are matched as their JSON text, so an object can have a rule too.
    const struct {
        const char* json;
        bool valid;
    } cases[] = {
        {R"({"word":"abc"})", true},
        {R"({"word":"xabc"})", false},
        {R"({"word":"abcx"})", false},
        {R"({"word":"abc","object":{"x":"y"}})", true},
        {R"({"word":"abc","object":{"x": "z"}})", false},
        {R"({"word":"abc","number":5})", true},
        {R"({"word":"abc","number":"5"})", true},
        {R"({"word":"abc","number":5.5})", false},
        // A required member without a default must be present.
        {R"({"other":"abc"})", false},
    };
    for (const auto& [text, valid] : cases) {
        std::string json = text;
        EXPECT_EQ(failureOf(validator, json, 1),
                  valid ? std::error_code() : std::error_code(CorvaneError::invalid_event_format))
            << text;
    }
    // The text comes back compact also after a failure.
    std::string json = R"({ "word" : "x" })";
    EXPECT_EQ(failureOf(validator, json, 1), CorvaneError::invalid_event_format);
    EXPECT_EQ(json, R"({"word":"x"})");
}

TEST_F(EventValidatorTest, OptionalAndMissingRulesAddNothing) {
    // The rule has a default, but a default is only filled in for a required member, so the text
    // gains nothing and is merely made compact.
    provider->updateConfig(withRules({{"opt", {false, boost::regex("x"), "fallback"}}}));
    std::string json = R"({ "a" : [1, 2] })";
    EXPECT_EQ(failureOf(validator, json, 1), std::error_code());
    EXPECT_EQ(json, R"({"a":[1,2]})");

    provider->updateConfig(Config());
    json = R"({ "a" : 1 })";
    EXPECT_EQ(failureOf(validator, json, 1), std::error_code());
    EXPECT_EQ(json, R"({"a":1})");
}

// Mode 0 turns off the rules for the event but not the check of the override, which still has to
// be a JSON object. An empty override is accepted and becomes an empty object.
TEST_F(EventValidatorTest, ChecksTheOverrideWhateverValidationSays) {
    std::string json = "{}";
    std::string empty;
    EXPECT_NO_THROW(validator.validateJson(json, 0, empty));
    EXPECT_EQ(empty, "{}");

    for (const char* bad : {"[]", "1", "{"}) {
        std::string override = bad;
        try {
            validator.validateJson(json, 0, override);
            // Reached only when the bad override did not throw.
            ADD_FAILURE() << bad;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), CorvaneError::invalid_json) << bad;
        }
    }
}

// The rules are read for every event: a configuration that replaces a rule of the same name, or adds one, holds
// from the next event on.
TEST_F(EventValidatorTest, FollowsEachConfigurationUpdate) {
    std::string json = R"({"code":"ab"})";
    provider->updateConfig(withRules({{"code", {true, boost::regex("[a-z]+"), ""}}}));
    EXPECT_EQ(failureOf(validator, json, 1), std::error_code());

    provider->updateConfig(withRules({{"code", {true, boost::regex("[0-9]+"), ""}}}));
    EXPECT_EQ(failureOf(validator, json, 1), CorvaneError::invalid_event_format);

    // The pattern text is the same as before and only the case flag differs, so rules cannot be
    // told apart by their pattern text alone.
    provider->updateConfig(withRules({{"code", {true, boost::regex("[0-9]+", boost::regex::icase), ""}}}));
    json = R"({"code":"12"})";
    EXPECT_EQ(failureOf(validator, json, 1), std::error_code());

    provider->updateConfig(
        withRules({{"code", {true, boost::regex("[0-9]+"), ""}}, {"more", {true, boost::regex(".*"), "d"}}}));
    EXPECT_EQ(failureOf(validator, json, 1), std::error_code());
    EXPECT_EQ(json, R"({"code":"12","more":"d"})");

    // Only the default changes, from d to e. The event is set anew below because the previous call
    // already added the member, and a member that is present gets no default.
    provider->updateConfig(
        withRules({{"code", {true, boost::regex("[0-9]+"), ""}}, {"more", {true, boost::regex(".*"), "e"}}}));
    json = R"({"code":"12"})";
    EXPECT_EQ(failureOf(validator, json, 1), std::error_code());
    EXPECT_EQ(json, R"({"code":"12","more":"e"})");

    // Now only the required mark of the first rule changes. An event without that member, which
    // the rules before would refuse, must pass.
    provider->updateConfig(
        withRules({{"code", {false, boost::regex("[0-9]+"), ""}}, {"more", {true, boost::regex(".*"), "e"}}}));
    json = R"({"more":"x"})";
    EXPECT_EQ(failureOf(validator, json, 1), std::error_code());
}

// Four threads validate 300 events each while the main thread replaces the configuration 50 times.
// The text is made inside the loop because validation rewrites it.
TEST_F(EventValidatorTest, ValidatesFromManyThreadsWhileTheConfigurationChanges) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                std::string json = R"({"event.type":"click"})";
                if (failureOf(validator, json, -1)) ++failures;
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        Config config = Config::loadDefaults();
        // The names cycle through three values, so the rule set keeps changing. The added rules
        // are optional and match anything on one line, so they give no valid event a reason to
        // fail.
        config.reserved.validation.rules.emplace("extra" + std::to_string(i % 3),
                                                 ValidationRule{false, boost::regex(".*"), ""});
        provider->updateConfig(config);
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace corvane
