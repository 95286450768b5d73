/*
 * Checks how an EventPreset composes, validates and finalizes JSON event payloads, down to the
 * order of their members. The fixture builds a preset over a config provider and starts offline;
 * its payload() composes one event and parses it, so the tests can compare names, positions and
 * values. Tests that look for doubled names, or for payloads left unchanged, work on the raw text
 * instead. Common attributes, session and profiles live in the preset between calls, so the order
 * of setter calls within a test matters. The last test runs composition and finalizing against a
 * thread that keeps changing those settings.
 */
#include "ingest/event/event_preset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/json/json_utils.h"
#include "core/network/online_flag.h"
#include "core/sysinfo/device_facts.h"
#include "core/types/error.h"
#include "ingest/event/batch_body.h"
#include "ingest/event/device_presets.h"
#include "provider_fixture.h"
#include "support/capture_logger.h"

namespace corvane {
namespace {

using Config = IngestConfigProvider::Config;
using test::parse;

// Keeps document order and keeps duplicates, which the order and uniqueness checks rely on. The
// value must be an object, since GetObject() asserts it.
std::vector<std::string> namesOf(const rapidjson::Value& object) {
    std::vector<std::string> names;
    for (const auto& member : object.GetObject()) names.emplace_back(member.name.GetString());
    return names;
}

// An absent name gives the member count, one past the last index. An EXPECT_LT against the index
// of a present member therefore fails when the first name is missing.
std::size_t indexOf(const rapidjson::Value& object, const std::string& name) {
    const auto names = namesOf(object);
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Angle brackets mark a value that is no string, so the boolean true can't pass for the expected
// string "true". A string is read as a C string and ends at its first NUL.
std::string text(const rapidjson::Value& value) {
    return value.IsString() ? value.GetString() : "<" + jsonValueToString(value) + ">";
}

// Counts in the raw text, at any depth. The search resumes one character after each hit, so
// overlapping hits count too: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

// Whether every value below `value` that is no object is a string.
bool onlyStrings(const rapidjson::Value& value) {
    // An array counts as a non-string even if it holds only strings, while an empty object passes.
    if (!value.IsObject()) return value.IsString();
    for (const auto& member : value.GetObject()) {
        if (!onlyStrings(member.value)) return false;
    }
    return true;
}

// Not every machine reports a locale, so the tests ask for it here and expect the language members
// only when there is one.
std::optional<std::string> locale() {
    std::string value;
    return sysinfo::getLocale(value) ? std::optional(value) : std::nullopt;
}

// The innermost object counts as a level: nested(1) is {} and nested(2) is {"a":{}}.
std::string nested(std::size_t depth) {
    std::string json = "{}";
    for (std::size_t i = 1; i < depth; ++i) json = "{\"a\":" + json + "}";
    return json;
}

// A call that doesn't throw gives an empty code, which then fails the comparison with the expected
// error. Exceptions other than std::system_error pass through and fail the test themselves.
std::error_code failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

// Fixes the settings that the tests expect to find again as "proj", "prod" and "WEB", whatever the
// defaults hold.
Config configuration() {
    Config config = Config::loadDefaults();
    config.setup.ingest.project = "proj";
    config.setup.ingest.environment = Environment::prod;
    config.setup.ingest.sourceCategory = SourceCategory::WEB;
    return config;
}

class EventPresetTest : public ::testing::Test {
protected:
    // The online flag lives outside the fixture, so it is reset on both sides of a test: one that
    // goes online must not change the "offline" values another expects.
    void SetUp() override { setOnline(false); }
    void TearDown() override { setOnline(false); }

    // Each call composes a new event with its own GUID. The returned document owns its values, so
    // a test that keeps a reference to "data" must first keep the document in a variable.
    rapidjson::Document payload(const std::string& data = "{}", int validate = 0,
                                const std::string& configOverride = "{}") {
        return parse(preset.getEventPayload(data, validate, configOverride));
    }

    // Declared before the preset, which is built from its raw pointer: members are constructed in
    // this order and destroyed in reverse, so the provider outlives the preset.
    std::unique_ptr<IngestConfigProvider> provider = test::makeProvider(configuration());
    EventPreset preset{provider.get()};
};

TEST_F(EventPresetTest, ComposesTheTopLevelAndTheDataOfTheMoment) {
    const auto event = payload();
    EXPECT_EQ(namesOf(event), (std::vector<std::string>{"project", "environment", "ingesttype", "time", "data"}));
    EXPECT_EQ(text(event["project"]), "proj");
    EXPECT_EQ(text(event["environment"]), "prod");
    EXPECT_EQ(text(event["ingesttype"]), "corvane");

    const auto& data = event["data"];
    EXPECT_TRUE(onlyStrings(data));
    EXPECT_EQ(text(data["entity.datasdk"]["version"]), "1.36.0+20230314");
    EXPECT_EQ(text(data["event.category"]), "WEB");
    // Both members must carry the same time, so the clock can't be read separately for each of
    // them.
    EXPECT_EQ(text(data["event.dts_end"]), text(event["time"]));
    // 36 characters are the text form of a GUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(text(data["event.guid"]).size(), 36u);
    EXPECT_NE(text(data["event.guid"]), text(payload()["data"]["event.guid"]));
    EXPECT_EQ(text(data["event.offline"]), "true");
    EXPECT_EQ(text(data["entity.env"]["offline"]), "true");
    EXPECT_TRUE(data["entity.env"].HasMember("dts_end"));
    if (const auto language = locale()) {
        EXPECT_EQ(text(data["event.language"]), *language);
        EXPECT_EQ(text(data["entity.env"]["language"]), *language);
    } else {
        EXPECT_FALSE(data.HasMember("event.language"));
    }
    // What is known about the device depends on the machine. With nothing known the member must be
    // missing altogether, not present as an empty object.
    const auto device = collectDeviceInfo();
    EXPECT_EQ(data.HasMember("entity.device"), !device.empty());
    if (!device.empty()) {
        EXPECT_EQ(data["entity.device"].MemberCount(), device.size());
    }

    // The members of the moment follow the presets, in this order.
    auto names = namesOf(data);
    // The set collapses duplicates, so the sizes agree only if no name was written twice.
    const std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    std::vector<std::string> tail = {"event.dts_end", "event.guid", "entity.env", "event.offline"};
    // The language goes before the last entry, which gives event.dts_end, event.guid, entity.env,
    // event.language, event.offline.
    if (locale()) tail.insert(tail.end() - 1, "event.language");
    // Has to stop the test here, because the next line steps back tail.size() elements from the
    // end.
    ASSERT_GE(names.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(tail.size()), names.end()), tail);

    // The preset was built while offline, so this shows that the flag is read for each payload.
    setOnline(true);
    const auto online = payload();
    EXPECT_EQ(text(online["data"]["event.offline"]), "false");
    EXPECT_EQ(text(online["data"]["entity.env"]["offline"]), "false");
}

TEST_F(EventPresetTest, LeavesOutAnEmptyProject) {
    Config config = configuration();
    config.setup.ingest.project.clear();
    // Unlike the empty project, an environment value outside the expected names is still written,
    // as "unknown".
    config.setup.ingest.environment = static_cast<Environment>(9);
    auto otherProvider = test::makeProvider(config);
    EventPreset other(otherProvider.get());
    const auto event = parse(other.getEventPayload("{}", 0, ""));
    EXPECT_EQ(namesOf(event), (std::vector<std::string>{"environment", "ingesttype", "time", "data"}));
    EXPECT_EQ(text(event["environment"]), "unknown");
}

TEST_F(EventPresetTest, TakesTheHostsMembersOverEverything) {
    const auto plain = payload();
    const std::size_t categoryAt = indexOf(plain["data"], "event.category");

    const auto event =
        payload(R"({"event.guid":"x","entity.env":{"a":"b"},"event.category":"DESKTOP","n":5,"f":1.5,"b":true,)"
                R"("z":null,"o":{"k":[1,"2"]}})");
    const auto& data = event["data"];
    EXPECT_EQ(text(data["event.guid"]), "x");
    EXPECT_EQ(text(data["event.category"]), "DESKTOP");
    // A host value for an existing preset takes over its position instead of moving to the end.
    EXPECT_EQ(indexOf(data, "event.category"), categoryAt);
    EXPECT_EQ(text(data["entity.env"]["a"]), "b");
    // entity.env is merged member by member: the host's "a" joins the members of the moment and
    // doesn't replace the object.
    EXPECT_TRUE(data["entity.env"].HasMember("dts_end"));
    EXPECT_TRUE(data["entity.env"].HasMember("offline"));
    // Host values keep their JSON types, whereas the members the preset composes itself are all
    // strings.
    EXPECT_TRUE(data["n"].IsInt64());
    EXPECT_TRUE(data["f"].IsDouble());
    EXPECT_TRUE(data["b"].IsTrue());
    EXPECT_TRUE(data["z"].IsNull());
    EXPECT_EQ(jsonValueToString(data["o"]), R"({"k":[1,"2"]})");
    auto names = namesOf(data);
    // Of the eight host members, event.guid, entity.env and event.category already have a place.
    // The other five are appended in the host's order, behind the members of the moment.
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
              (std::vector<std::string>{"n", "f", "b", "z", "o"}));
}

TEST_F(EventPresetTest, RefusesWhatIsNoObject) {
    // Empty data is refused, while an empty override is accepted as no override.
    for (const char* data : {"[1]", "x", "", R"({"a":)"}) {
        EXPECT_EQ(failureOf([&] { preset.getEventPayload(data, 0, "{}"); }), CorvaneError::invalid_json) << data;
    }
    for (const char* configOverride : {"[]", "1", "{"}) {
        // The error must be invalid_json with validation off (0) and with validation left to the
        // configuration (-1), so a bad override is reported as such whatever the data holds.
        for (int validate : {0, -1}) {
            EXPECT_EQ(failureOf([&] { preset.getEventPayload(R"({"event.type":"BAD"})", validate, configOverride); }),
                      CorvaneError::invalid_json)
                << configOverride;
        }
    }
}

TEST_F(EventPresetTest, MergesTheOverrideIntoTheTopLevel) {
    EXPECT_EQ(namesOf(payload("{}", 0, "")), namesOf(payload()));
    const auto replaced = payload("{}", 0, R"({"project":"p2"})");
    EXPECT_EQ(namesOf(replaced), namesOf(payload()));
    EXPECT_EQ(text(replaced["project"]), "p2");
    // A new top-level member goes in front of "data", which stays last.
    EXPECT_EQ(namesOf(payload("{}", 0, R"({"extra":"1"})")),
              (std::vector<std::string>{"project", "environment", "ingesttype", "time", "extra", "data"}));
}

// Every payload must still be readable once a batch body wraps it.
TEST_F(EventPresetTest, RefusesWhatWouldNestTooDeepInABatch) {
    test::CaptureLogger log(LogLevel::warn);
    // Both limits come to a payload 254 levels deep. Data sits one level below the top, so 253
    // levels of data make 1 + 253 = 254; an override merges into the top level itself and may have
    // all 254.
    const std::string deepest = preset.getEventPayload(nested(253), 0, "{}");
    EXPECT_TRUE(validJSON(buildBatchBody({deepest})));
    EXPECT_EQ(failureOf([&] { preset.getEventPayload(nested(254), 0, "{}"); }), CorvaneError::invalid_json);

    const std::string deepOverride = preset.getEventPayload("{}", 0, nested(254));
    EXPECT_TRUE(validJSON(buildBatchBody({deepOverride})));
    EXPECT_EQ(failureOf([&] { preset.getEventPayload("{}", 0, nested(255)); }), CorvaneError::invalid_json);
    // One line for each of the two refusals, and none for the payloads at the limit.
    EXPECT_EQ(log.find("nests deeper").size(), 2u);
}

TEST_F(EventPresetTest, ValidatesTheMergedData) {
    auto names = namesOf(payload(R"({"event.type":"click"})", -1)["data"]);
    // Validation appends three members behind the host's event.type, making it the fourth from the
    // end. Those three are compared as a set because their order doesn't matter here.
    EXPECT_EQ(names[names.size() - 4], "event.type");
    EXPECT_EQ(std::set<std::string>(names.end() - 3, names.end()),
              (std::set<std::string>{"event.workflow", "event.subcategory", "event.subtype"}));

    EXPECT_EQ(namesOf(payload(R"({"event.type":"click"})", 0)["data"]).back(), "event.type");
    EXPECT_EQ(failureOf([&] { payload(R"({"event.category":"desktop"})", -1); }), CorvaneError::invalid_event_format);

    // Changes the configuration under the existing preset. With the flag off, -1 no longer
    // validates, but 1 still does and yields the same number of members as before.
    provider->config.reserved.validation.flag = false;
    EXPECT_EQ(namesOf(payload(R"({"event.type":"click"})", -1)["data"]).back(), "event.type");
    EXPECT_EQ(namesOf(payload(R"({"event.type":"click"})", 1)["data"]).size(), names.size());
}

TEST_F(EventPresetTest, CommonAttributesReplacePresetsInPlace) {
    const std::size_t categoryAt = indexOf(payload()["data"], "event.category");
    preset.setCommonAttributes({{"app", "a1"}});
    EXPECT_EQ(text(payload()["data"]["app"]), "a1");
    // A new common attribute belongs to the presets and so comes before the members of the moment.
    EXPECT_LT(indexOf(payload()["data"], "app"), indexOf(payload()["data"], "event.dts_end"));

    preset.addCommonAttribute("event.category", "X");
    preset.addCommonAttribute("app", "a2");
    auto event = payload();
    EXPECT_EQ(text(event["data"]["event.category"]), "X");
    EXPECT_EQ(indexOf(event["data"], "event.category"), categoryAt);
    EXPECT_EQ(text(event["data"]["app"]), "a2");

    preset.removeCommonAttribute("missing");
    EXPECT_EQ(namesOf(payload()["data"]), namesOf(event["data"]));
    preset.removeCommonAttribute("app");
    EXPECT_FALSE(payload()["data"].HasMember("app"));
    // The common attribute still holds "X" here, and the host's value wins over it.
    EXPECT_EQ(text(payload(R"({"event.category":"SERVICE"})")["data"]["event.category"]), "SERVICE");

    // Keys and values are written as escaped JSON strings.
    preset.addCommonAttribute("quote\"d", std::string("a\0b\\", 4));
    // The explicit length 4 keeps the NUL inside the value: a, NUL, b, backslash. text() would cut
    // it off after the a.
    EXPECT_EQ(jsonValueToString(payload()["data"]["quote\"d"]), std::string("a\0b\\", 4));
}

// The members of the moment and the host's event replace common attributes of the same name: no name is
// written twice.
TEST_F(EventPresetTest, WritesEachNameOnce) {
    preset.setCommonAttributes({{"event.guid", "c"},
                                {"event.dts_end", "c"},
                                {"entity.env", "c"},
                                {"event.offline", "c"},
                                {"event.language", "c"},
                                {"event.session_guid", "c"}});
    preset.setSession("s1");
    preset.setSession("s2");
    preset.setSession("");
    // Kept as text because the parser accepts duplicate names and a lookup would show just one of
    // them.
    const std::string composed = preset.getEventPayload(R"({"event.language":"host"})", 0, "{}");
    for (const char* name :
         {"event.guid", "event.dts_end", "entity.env", "event.offline", "event.language", "event.session_guid"}) {
        EXPECT_EQ(occurrences(composed, std::string("\"") + name + "\":"), 1u) << name;
    }
    const auto event = parse(composed);
    const auto& data = event["data"];
    EXPECT_EQ(text(data["event.guid"]).size(), 36u);
    EXPECT_EQ(text(data["event.dts_end"]), text(event["time"]));
    EXPECT_TRUE(data["entity.env"].IsObject());
    EXPECT_EQ(text(data["event.offline"]), "true");
    EXPECT_EQ(text(data["event.language"]), "host");
    // A common attribute named like the session GUID wins over it, as over any preset.
    EXPECT_EQ(text(data["event.session_guid"]), "c");

    // The session is stored apart from the common attributes, so clearing them brings it back. It
    // is "s2" because the empty session set last didn't replace it.
    preset.setCommonAttributes({});
    EXPECT_EQ(text(payload()["data"]["event.session_guid"]), "s2");
    EXPECT_EQ(occurrences(preset.getEventPayload("{}", 0, "{}"), "\"event.session_guid\":"), 1u);
}

TEST_F(EventPresetTest, FinalizeAddsTheSendTimeMembers) {
    test::CaptureLogger log(LogLevel::warn);
    const std::string stored = preset.getEventPayload(
        R"({"event.user_agent":"host","entity.env":{"a":"b"},"entity.oru":{"x":"1"},"event.user_guid":"h"})", 0, "{}");
    preset.refreshUserAgent();

    std::string agent;
    const bool hasAgent = sysinfo::getUserAgent(agent);
    const std::string anonymous = preset.finalizePayload(stored, false);
    auto event = parse(anonymous);
    EXPECT_EQ(text(event["data"]["event.user_agent"]), hasAgent ? agent : "host");
    EXPECT_EQ(text(event["data"]["entity.env"]["a"]), "b");
    if (hasAgent) {
        EXPECT_EQ(text(event["data"]["entity.env"]["user_agent"]), agent);
    } else {
        // With no user agent and no identification there is nothing to add, and the text must come
        // back unchanged byte for byte.
        EXPECT_EQ(anonymous, stored);
    }
    // Without a profile, identification adds nothing.
    preset.setZorProfile({});
    EXPECT_EQ(preset.finalizePayload(stored, true), anonymous);

    service::oru::Profile profile;
    profile.account_type = "adult";
    profile.userId = "u1";
    profile.serviceAccounts = {{"i", "code", "gold", "active"}};
    preset.setProfile(profile);
    preset.setZorProfile({{"z", "1"}});
    // Profiles are set now, but false leaves identification out, so the result must equal the one
    // made before they existed.
    EXPECT_EQ(preset.finalizePayload(stored, false), anonymous);
    event = parse(preset.finalizePayload(stored, true));
    const auto& data = event["data"];
    EXPECT_EQ(text(data["entity.oru"]["accounttype"]), "adult");
    // The profile is merged into the host's entity.oru and keeps its "x", while event.user_guid
    // changes from the host's "h" to "u1".
    EXPECT_EQ(text(data["entity.oru"]["x"]), "1");
    EXPECT_EQ(text(data["event.user_guid"]), "u1");
    EXPECT_EQ(text(data["user.service_code"]), "code");
    EXPECT_EQ(text(data["entity.zor"]["z"]), "1");

    preset.resetProfile();
    preset.setZorProfile({});
    EXPECT_EQ(preset.finalizePayload(stored, true), anonymous);

    // Unlike getEventPayload, finalizing doesn't throw on text that is no object: it logs the text
    // and still returns an object.
    EXPECT_TRUE(parse(preset.finalizePayload("[1]", true)).IsObject());
    EXPECT_EQ(log.find("invalid json data=[1]").size(), 1u);
    EXPECT_TRUE(log.lines().empty() || log.find("invalid json data=[1]")[0].module == "json");
}

TEST_F(EventPresetTest, ComposesFromManyThreadsWhileSettingsChange) {
    // Set before the threads start, and never emptied later, so each payload must carry exactly
    // one session GUID.
    preset.setSession("first");
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The counter t is captured by value because the loop changes it while the thread runs.
        // Even threads finalize with identification, odd ones without.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string composed = preset.getEventPayload(R"({"event.type":"click"})", -1, "{}");
                const std::string sent = preset.finalizePayload(composed, t % 2 == 0);
                // Faults are only counted here and asserted on the main thread after the joins.
                if (!validJSON(sent) || occurrences(sent, "\"event.session_guid\":") != 1) ++faults;
            }
        });
    }
    threads.emplace_back([&] {
        service::oru::Profile profile;
        profile.userId = "u";
        for (int i = 0; !done; ++i) {
            preset.addCommonAttribute(std::string("k").append(std::to_string(i % 5)), "v");
            // Removes a key three rounds after it was added: k0 is added in round 0 and removed in
            // round 3, where (3 + 2) % 5 is 0. Payloads thus meet a changing set of attributes.
            preset.removeCommonAttribute(std::string("k").append(std::to_string((i + 2) % 5)));
            preset.setSession("s" + std::to_string(i));
            preset.setProfile(profile);
            preset.setZorProfile({{"z", std::to_string(i)}});
            preset.refreshUserAgent();
            if (i % 10 == 0) preset.resetProfile();
            Config config = configuration();
            config.reserved.validation.flag = i % 2 == 0;
            provider->updateConfig(config);
        }
    });
    // Joins all but the last thread. That one changes settings until done is set, so joining it in
    // this loop would never return.
    for (std::size_t t = 0; t + 1 < threads.size(); ++t) threads[t].join();
    done = true;
    threads.back().join();
    EXPECT_EQ(faults, 0);
}

}  // namespace
}  // namespace corvane
