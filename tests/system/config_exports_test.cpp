#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api_support.h"
#include "corvane/corvane.h"
#include "fake_host.h"
#include "isolated_run.h"
#include "posted_events.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

TEST(ConfigExports, EveryKeyNamesItsMember) {
    LogRecorder log;
    const std::string guid = freshGuid();
    const char* paths[] = {
        "reserved.network.pollInterval",
        "reserved.log.prefix",
        "reserved.log.level",
        "reserved.error.retryInterval",
        "reserved.filerotation.logFileRotationSize",
        "reserved.filerotation.logFileRetentionPeriod",
        "reserved.filerotation.logFolderSize",
        "reserved.permission.endpoint.stage.urn",
        "reserved.permission.endpoint.stage.ttl",
        "reserved.permission.endpoint.prod.urn",
        "reserved.permission.endpoint.prod.ttl",
        "reserved.identity.endpoint.stage.urn",
        "reserved.identity.endpoint.stage.ttl",
        "reserved.identity.endpoint.prod.urn",
        "reserved.identity.endpoint.prod.ttl",
        "setup.ingest.project",
        "setup.ingest.apiKey",
        "setup.ingest.environment",
        "setup.ingest.sourceType",
        "setup.ingest.sourceCategory",
        "setup.ingest.consent",
        "reserved.validation.flag",
        "reserved.validation.rules",
        "reserved.event.standardKeyPrefixes",
        "reserved.event.batchSize",
        "reserved.event.batchInterval",
        "reserved.event.pauseInterval",
        "reserved.filerotation.eventFileRotationSize",
        "reserved.filerotation.eventFileRetentionPeriod",
        "reserved.filerotation.eventFolderSize",
        "reserved.filerotation.invalidEventFileRotationSize",
        "reserved.filerotation.invalidEventFileRetentionPeriod",
        "reserved.filerotation.invalidEventFolderSize",
        "reserved.heartbeat.interval",
        "reserved.event.orphanInstanceEnabled",
        "reserved.event.flushOnStopEnabled",
    };
    static_assert(sizeof paths / sizeof *paths == CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED + 1);
    for (int key = 0; key <= CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED; ++key) {
        // Session-level values that leave the process's configuration as it is: a text where a number or a
        // list belongs is ignored, and the prefix and level keep the values in force. The endpoints are not
        // used in these tests.
        const char* value = key == CORVANE_CONFIG_LOG_PREFIX  ? "corvane"
                            : key == CORVANE_CONFIG_LOG_LEVEL ? "trace"
                                                              : "\"x\"";
        log.clear();
        EXPECT_EQ(corvane_setConfig(guid.c_str(), key, value), 0) << key;
        std::string text =
            "setConfig: for configGuid=" + guid + " key=" + std::to_string(key) + " (" + paths[key] + ")";
        if (key != CORVANE_CONFIG_API_KEY) text += std::string(" value=") + value;
        EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "Begin " + text)) << text;
        EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "End " + text)) << text;
    }
}

TEST(ConfigExports, SetConfigRefusesWhatItCannotStore) {
    LogRecorder log;
    const struct {
        const char* guid;
        int key;
        const char* value;
        int level;
        const char* line;
    } cases[] = {
        {"g", CORVANE_CONFIG_BATCH_SIZE, nullptr, CORVANE_LOG_ERROR, "setConfig: value=(nullptr)"},
        {"g", CORVANE_CONFIG_BATCH_SIZE, "", CORVANE_LOG_ERROR, "setConfig: value="},
        {"g", 36, "1", CORVANE_LOG_WARN, "unknown config key=36"},
        {"g", 99, "1", CORVANE_LOG_WARN, "unknown config key=99"},
        {"g", -1, "1", CORVANE_LOG_WARN, "unknown config key=-1"},
        {"../x", CORVANE_CONFIG_BATCH_SIZE, "1", CORVANE_LOG_ERROR, "setConfig: configGuid=../x"},
        {"a\\b", CORVANE_CONFIG_CONSENT, "true", CORVANE_LOG_ERROR, "setConfig: configGuid=a\\b"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(corvane_setConfig(c.guid, c.key, c.value), CORVANE_ERROR_INVALID_ARGUMENT) << c.line;
        EXPECT_TRUE(log.has(c.level, "api", c.line)) << c.line;
        for (const auto& message : log.messages("api")) EXPECT_FALSE(message.starts_with("Begin ")) << message;
    }

    // Session-level keys do not use the GUID, so they take any; ingest keys without a GUID have nowhere to go.
    EXPECT_EQ(corvane_setConfig("../x", CORVANE_CONFIG_LOG_LEVEL, "trace"), 0);
    EXPECT_EQ(corvane_setConfig(nullptr, CORVANE_CONFIG_BATCH_SIZE, "100"), 0);
    EXPECT_EQ(corvane_setConfig("", CORVANE_CONFIG_BATCH_SIZE, "100"), 0);
}

TEST(ConfigExports, ATextKeyTakesABareValueAsItsText) {
    // Consent "false" forbids authenticated events, whichever way the host writes it.
    for (const char* value : {"false", "\"false\"", "FALSE"}) {
        const std::string guid = freshGuid();
        ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_CONSENT, value), 0);
        StartedInstance instance(guid);
        ASSERT_EQ(instance.result(), 0);
        EXPECT_TRUE(waitUntil([&] {
            return corvane_ingest_submitAuthEvent(instance.handle(), "{}", 1) == CORVANE_ERROR_OPT_OUT;
        })) << value;
    }
    // Under the default consent the event is stored until the user's identity is known.
    StartedInstance unset;
    ASSERT_EQ(unset.result(), 0);
    EXPECT_EQ(corvane_ingest_submitAuthEvent(unset.handle(), "{}", 1), 0);
}

// Stores `event`, then goes online until a flush has sent it.
void sendOne(const StartedInstance& instance, const char* event) {
    ASSERT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), event, 1), 0);
    ASSERT_EQ(corvane_online(), 0);
    // A flush succeeds once the instance has seen the session go online.
    EXPECT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance.handle(), nullptr, nullptr) == 0; }));
    EXPECT_EQ(corvane_offline(), 0);
}

// Sends the event {"event.type": type} through an instance of `guid` and stops it: the body posted with it.
std::string postedThrough(FakeHost& host, const std::string& guid, const std::string& type) {
    const std::string member = R"("event.type":")" + type + "\"";
    StartedInstance instance(guid);
    EXPECT_EQ(instance.result(), 0);
    if (instance.result() != 0) return {};
    sendOne(instance, ("{" + member + "}").c_str());
    EXPECT_EQ(instance.stop(), 0);
    host.join();
    return postedBodyWith(host, member);
}

// Texts that a JSON reader must survive: numbers beyond the range of a double, nesting far beyond any limit, and
// bytes that are no UTF-8.
struct HostileValue {
    std::string text;
    bool utf8;
};

std::vector<HostileValue> hostileValues() {
    return {
        {"0.00000000000000001e-2147483639", true},
        {"1e2147483647", true},
        {std::string(200'000, '['), true},
        {"9" + std::string(4'999, '0'), true},
        {"\"caf\xFF\"", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"caf\xE9", false},
    };
}

// Where a hostile value reached the reader that crashed, the test program would end: these tests run in a
// process of their own.
constexpr std::chrono::seconds kIsolatedDeadline{300};

TEST(ConfigExports, EveryTextKeyTakesAHostileValueAsItsTextOrRefusesIt) {
    if (!isIsolatedRun()) {
        expectPassesIsolated({}, kIsolatedDeadline);
        return;
    }
    // The log prefix and level change too: lines go to the recorder, not to files named by the prefix.
    LogRecorder log;
    const std::string guid = freshGuid();
    const int textKeys[] = {CORVANE_CONFIG_LOG_PREFIX,
                            CORVANE_CONFIG_LOG_LEVEL,
                            CORVANE_CONFIG_PERMISSION_STAGE_URN,
                            CORVANE_CONFIG_PERMISSION_PROD_URN,
                            CORVANE_CONFIG_IDENTITY_STAGE_URN,
                            CORVANE_CONFIG_IDENTITY_PROD_URN,
                            CORVANE_CONFIG_PROJECT,
                            CORVANE_CONFIG_API_KEY,
                            CORVANE_CONFIG_ENVIRONMENT,
                            CORVANE_CONFIG_SOURCE_TYPE,
                            CORVANE_CONFIG_SOURCE_CATEGORY,
                            CORVANE_CONFIG_CONSENT};
    for (const int key : textKeys) {
        for (const auto& [text, utf8] : hostileValues()) {
            EXPECT_EQ(corvane_setConfig(guid.c_str(), key, text.c_str()), utf8 ? 0 : CORVANE_ERROR_INVALID_JSON)
                << "key " << key << ": " << text.substr(0, 40);
        }
    }
}

TEST(ConfigExports, AValueThatIsJsonWithAnInvalidStringIsRefusedOnEveryKeyAndStoresNothing) {
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_PROJECT, "kept"), 0);
    // Half a surrogate pair escaped alone, in a string, a name or an element; an escape that JSON has not.
    const char* invalid[] = {R"("\ud800")",       R"("\udc00")",   R"("a\ud800\u0041")",
                             R"({"r\udc00":{}})", R"(["\ud800"])", R"({"a":["\udbff"]})",
                             R"("\q")",           R"("\u12x4")"};
    for (int key = 0; key <= CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED; ++key) {
        for (const char* value : invalid) {
            EXPECT_EQ(corvane_setConfig(guid.c_str(), key, value), CORVANE_ERROR_INVALID_JSON)
                << "key " << key << ": " << value;
        }
    }
    // Text that is no JSON at all still goes on as text, escapes and all.
    EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_SOURCE_CATEGORY, R"(\ud800 "\q")"), 0);

    EXPECT_NE(postedThrough(host, guid, "kept").find(R"("project":"kept")"), std::string::npos);
}

TEST(ConfigExports, JsonWithAnInvalidStringFailsWhereverItsFaultsLieAndOtherTextGoesOnAsText) {
    // A text that would be JSON once its strings were mended is JSON with an invalid string and fails; any other
    // text that is no JSON goes on as text, whichever fault the reader would meet first.
    const struct {
        const char* value;
        int result;
    } cases[] = {
        {R"("\ud800")", 2},
        {R"("\udc00")", 2},
        {R"(["\q",1])", 2},
        {R"([1,"\q"])", 2},
        {R"(["\udc00","\ud800"])", 2},
        {R"({"a\udc00":1,"b":"\u12x4"})", 2},
        {"[\"tab\there\"]", 2},
        {R"(["a\"\q"])", 2},
        {R"({"k":"\"","v":"\ud800\u0041"})", 2},
        {R"({"\ud800)", 0},
        {R"({"\udc00)", 0},
        {R"("\ud800)", 0},
        {R"("\udc00)", 0},
        {R"(["\q",1e999])", 0},
        {R"([1e999,"\q"])", 0},
        {R"(\ud800 "\q")", 0},
        {R"(["\q"] tail)", 0},
        {R"(["a\"\q",1e999])", 0},
        {R"("\)", 0},
        {R"("\ud83d\ude00 \" \\ \u0041")", 0},
    };
    const std::string guid = freshGuid();
    for (const int key : {CORVANE_CONFIG_SOURCE_CATEGORY, CORVANE_CONFIG_BATCH_SIZE}) {
        for (const auto& [value, result] : cases) {
            EXPECT_EQ(corvane_setConfig(guid.c_str(), key, value), result) << "key " << key << ": " << value;
        }
    }
}

TEST(ConfigExports, AValidationRuleWhosePatternIsNoRegularExpressionFailsAndKeepsTheRulesInForce) {
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_VALIDATION_RULES, R"({"event.xx":{"pattern":"^x$"}})"), 0);
    for (const char* rules : {R"({"event.yy":{"pattern":"(["},"event.zz":{"required":true}})",
                              R"({"event.zz":{"required":true},"event.yy":{"pattern":"(["}})"}) {
        EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_VALIDATION_RULES, rules), CORVANE_ERROR_INVALID_JSON)
            << rules;
    }
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    // The rule set before holds; neither rule of the refused values does.
    EXPECT_EQ(corvane_ingest_submitEvent(instance.handle(), R"({"event.xx":"y"})", 1, 0, 1),
              CORVANE_ERROR_INVALID_EVENT_FORMAT);
    EXPECT_EQ(corvane_ingest_submitEvent(instance.handle(), R"({"event.xx":"x","event.yy":"(("})", 1, 0, 1), 0);
}

TEST(ConfigExports, AHostileProjectTextReachesTheServiceUnchanged) {
    if (!isIsolatedRun()) {
        expectPassesIsolated({}, kIsolatedDeadline);
        return;
    }
    for (const auto& [text, utf8] : hostileValues()) {
        if (!utf8) continue;
        SCOPED_TRACE(text.substr(0, 40));
        FakeHost host(libraryEntryPoints());
        const std::string guid = freshGuid();
        ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_PROJECT, text.c_str()), 0);
        const std::string body = postedThrough(host, guid, "hostile");
        EXPECT_NE(body.find("\"project\":\"" + text + "\""), std::string::npos);
    }
}

TEST(ConfigExports, AnAllDigitProjectAndApiKeyReachTheService) {
    // Long enough that no time, thread, address or count in a log line holds it by chance.
    const std::string apiKey = "73910284655019283746";
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_PROJECT, "67890"), 0);
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_API_KEY, apiKey.c_str()), 0);
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    sendOne(instance, R"({"event.type":"digits"})");

    ASSERT_GE(host.requestCount(), 1u);
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        const HostRequest request = host.request(i);
        bool keyed = false;
        for (const auto& [name, value] : request.headers) keyed = keyed || (name == "x-api-key" && value == apiKey);
        EXPECT_TRUE(keyed) << request.url;
    }
    EXPECT_TRUE(log.contains("\"project\": \"67890\""));
    const std::vector<HostLogLine> showingKey = log.find(apiKey);
    EXPECT_TRUE(showingKey.empty()) << "the API key is never logged: " << showingKey.front().text;
}

TEST(ConfigExports, TheApiKeyIsNeverLogged) {
    LogRecorder log;
    const std::string guid = freshGuid();
    EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_API_KEY, "key-of-setconfig"), 0);
    EXPECT_EQ(corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_PROD, "project-p", "key-of-setup",
                                      CORVANE_SOURCE_TYPE_HOST, CORVANE_SOURCE_CATEGORY_DESKTOP, CORVANE_CONSENT_TRUE),
              0);
    StartedInstance instance(guid);
    EXPECT_EQ(instance.result(), 0);
    EXPECT_EQ(instance.stop(), 0);

    EXPECT_TRUE(
        log.has(CORVANE_LOG_INFO, "api", "Begin setConfig: for configGuid=" + guid + " key=16 (setup.ingest.apiKey)"));
    EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "End setIngestConfig: configGuid=" + guid + " project=project-p"));
    EXPECT_FALSE(log.contains("key-of-setconfig"));
    EXPECT_FALSE(log.contains("key-of-setup"));
}

TEST(ConfigExports, SetIngestConfigNeedsGuidProjectAndKey) {
    LogRecorder log;
    const std::function<int(const char*, const char*, const char*)> set = [](const char* guid, const char* project,
                                                                             const char* key) {
        return corvane_setIngestConfig(guid, 0, project, key, 0, 0, 0);
    };
    const struct {
        const char* guid;
        const char* project;
        const char* key;
        const char* line;
    } cases[] = {
        {nullptr, "p", "k", "setIngestConfig: configGuid=(nullptr)"},
        {"", "p", "k", "setIngestConfig: configGuid="},
        {"..", "p", "k", "setIngestConfig: configGuid=.."},
        {"g", nullptr, "k", "setIngestConfig: project=(nullptr)"},
        {"g", "", "k", "setIngestConfig: project="},
        {"g", "p", nullptr, "setIngestConfig: apiKey=(nullptr)"},
        {"g", "p", "", "setIngestConfig: apiKey="},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(set(c.guid, c.project, c.key), CORVANE_ERROR_INVALID_ARGUMENT) << c.line;
        EXPECT_TRUE(log.has(CORVANE_LOG_ERROR, "api", c.line)) << c.line;
        EXPECT_FALSE(log.contains("Begin setIngestConfig")) << c.line;
    }
}

TEST(ConfigExports, SetIngestConfigTakesOnlyTheValuesOfItsEnumerations) {
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_PROD, "kept", "key", CORVANE_SOURCE_TYPE_HOST,
                                      CORVANE_SOURCE_CATEGORY_WEB, CORVANE_CONSENT_TRUE),
              0);
    const struct {
        int environment;
        int sourceType;
        int sourceCategory;
        int consent;
        const char* line;  // the error line of a refused value; none for values that are taken
    } cases[] = {
        {0, 0, 0, 0, nullptr},
        {1, 1, 4, 2, nullptr},
        {2, 0, 0, 0, "setIngestConfig: environment=2"},
        {7, 0, 0, 0, "setIngestConfig: environment=7"},
        {-1, 0, 0, 0, "setIngestConfig: environment=-1"},
        {INT_MIN, 0, 0, 0, "setIngestConfig: environment=-2147483648"},
        {0, 2, 0, 0, "setIngestConfig: sourceType=2"},
        {0, -1, 0, 0, "setIngestConfig: sourceType=-1"},
        {0, 0, 5, 0, "setIngestConfig: sourceCategory=5"},
        {0, 0, -1, 0, "setIngestConfig: sourceCategory=-1"},
        {0, 0, 0, 3, "setIngestConfig: consent=3"},
        {0, 0, 0, INT_MAX, "setIngestConfig: consent=2147483647"},
    };
    for (const auto& c : cases) {
        log.clear();
        // What is taken goes to a configuration of its own; what is refused must leave `guid` as it was.
        const std::string target = c.line != nullptr ? guid : freshGuid();
        const int result = corvane_setIngestConfig(target.c_str(), c.environment, "changed", "other-key", c.sourceType,
                                                   c.sourceCategory, c.consent);
        if (c.line == nullptr) {
            EXPECT_EQ(result, 0) << c.environment << " " << c.sourceType << " " << c.sourceCategory << " " << c.consent;
            continue;
        }
        EXPECT_EQ(result, CORVANE_ERROR_INVALID_ARGUMENT) << c.line;
        EXPECT_TRUE(log.has(CORVANE_LOG_ERROR, "api", c.line)) << c.line;
        EXPECT_FALSE(log.contains("Begin setIngestConfig")) << c.line;
    }

    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    ASSERT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), "{}", 1), 0);
    ASSERT_EQ(corvane_online(), 0);
    EXPECT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance.handle(), nullptr, nullptr) == 0; }));
    EXPECT_EQ(corvane_offline(), 0);
    ASSERT_GE(host.requestCount(), 1u);
    std::string bodies;
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        const HostRequest request = host.request(i);
        if (!request.body.empty()) bodies += inflateBody(request.body);
    }
    EXPECT_NE(bodies.find(R"("environment":"prod")"), std::string::npos) << bodies;
    EXPECT_NE(bodies.find(R"("project":"kept")"), std::string::npos) << bodies;
    EXPECT_NE(bodies.find(R"("event.category":"WEB")"), std::string::npos) << bodies;
    EXPECT_EQ(bodies.find("changed"), std::string::npos) << bodies;
}

// An address that no start handed out: a check of the text comes before the handle's.
int foreignObject;
corvane_IngestInstance* const kForeign = reinterpret_cast<corvane_IngestInstance*>(&foreignObject);

TEST(ConfigExports, EveryTextArgumentIsUtf8AndHoldsNoControlCharacterWhereThatBreaksWhatFollows) {
    LogRecorder log;
    useProcessHome();
    char* output = nullptr;
    const struct {
        std::function<int()> call;
        int result;
        const char* what;
    } cases[] = {
        // GUIDs name folders and go into log lines.
        {[] { return corvane_setSession("s\x01"); }, 4, "session GUID with a control character"},
        {[] { return corvane_setSession("s\xFF"); }, 4, "session GUID that is no UTF-8"},
        {[] { return corvane_setConfig("g\xFF", CORVANE_CONFIG_BATCH_SIZE, "5"); }, 4, "setConfig GUID, no UTF-8"},
        {[] { return corvane_setConfig("g\n", CORVANE_CONFIG_BATCH_SIZE, "5"); }, 4, "setConfig GUID with LF"},
        {[] { return corvane_setIngestConfig("g\xFF", 0, "p", "k", 0, 0, 0); }, 4, "setup GUID, no UTF-8"},
        {[] { return corvane_setIngestConfig("g\x7F", 0, "p", "k", 0, 0, 0); }, 4, "setup GUID with DEL"},
        {[] { return corvane_setLumoMapping("g\xFF", "a,b\n"); }, 4, "mapping GUID, no UTF-8"},
        {[&] { return corvane_lumoToIngestSDM("g\x01", "{}", &output); }, 4, "conversion GUID with a control"},
        {[] { return corvane_lumoBatchToIngestSDM("g\xC0\x80", "in", "out"); }, 4, "batch GUID, overlong NUL"},
        // The project, API key and token go into events and request headers.
        {[] { return corvane_setIngestConfig("g", 0, "p\xFF", "k", 0, 0, 0); }, 4, "project that is no UTF-8"},
        {[] { return corvane_setIngestConfig("g", 0, "p\r\n", "k", 0, 0, 0); }, 4, "project with CR LF"},
        {[] { return corvane_setIngestConfig("g", 0, "p", "K\xC0\x80", 0, 0, 0); }, 4, "API key, no UTF-8"},
        {[] { return corvane_setIngestConfig("g", 0, "p", "k\r\nx-a: b", 0, 0, 0); }, 4, "API key with CR LF"},
        {[] { return corvane_setAccessToken("\xFF"); }, 4, "token that is no UTF-8"},
        {[] { return corvane_setAccessToken("t\r\nX-Added: 1"); }, 4, "token with CR LF"},
        {[] { return corvane_setAccessToken("t\xC2\x85"); }, 4, "token with a C1 control"},
        // The text of a text key, bare or as a JSON string with escapes.
        {[] { return corvane_setConfig("g", CORVANE_CONFIG_API_KEY, "k\r\nx-a: b"); }, 4, "API key key, CR LF"},
        {[] { return corvane_setConfig("g", CORVANE_CONFIG_API_KEY, R"("k\r\nx")"); }, 4, "escaped CR LF"},
        {[] { return corvane_setConfig("g", CORVANE_CONFIG_LOG_PREFIX, "a\tb"); }, 4, "log prefix with a tab"},
        {[] { return corvane_setConfig("g", CORVANE_CONFIG_IDENTITY_PROD_URN, "h\n"); }, 4, "endpoint with LF"},
        {[] { return corvane_setConfig("g", CORVANE_CONFIG_PROJECT, R"("p\u0000")"); }, 4, "project with NUL"},
        {[] { return corvane_setConfig("g", CORVANE_CONFIG_PROJECT, "p\xFF"); }, 2, "JSON text, no UTF-8"},
        // Paths name files.
        {[] { return corvane_lumoBatchToIngestSDM("g", "in\xFF", "out"); }, 4, "input path, no UTF-8"},
        {[] { return corvane_lumoBatchToIngestSDM("g", "in", "out\n"); }, 4, "output path with LF"},
        // Attribute names and values go into events only, as JSON: they must be UTF-8.
        {[] { return corvane_ingest_addCommonAttribute(kForeign, "k\xFF", "v"); }, 4, "attribute name, no UTF-8"},
        {[] { return corvane_ingest_addCommonAttribute(kForeign, "k", "v\xFF"); }, 4, "attribute value, no UTF-8"},
        {[] { return corvane_ingest_removeCommonAttribute(kForeign, "k\xFF"); }, 4, "removed name, no UTF-8"},
        // What is checked further on, and what is legitimate.
        {[] { return corvane_ingest_addCommonAttribute(kForeign, "k", "line\none"); }, 14, "a value with LF"},
        {[] { return corvane_setAccessToken("t\xC3\xA9-\xF0\x9F\x98\x80"); }, 0, "a token that is UTF-8"},
        {[] { return corvane_setAccessToken(""); }, 0, "no token"},
        {[] { return corvane_setZorProfile(R"({"a":"x\n\u0001y"})"); }, 0, "a profile with escaped controls"},
        {[] { return corvane_setZorProfile("{\"a\":\"x\xFF\"}"); }, 2, "a profile that is no UTF-8"},
        {[] { return corvane_setConfig("g", CORVANE_CONFIG_PROJECT, "caf\xC3\xA9"); }, 0, "a project in UTF-8"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(c.call(), c.result) << c.what;
        if (c.result == CORVANE_ERROR_INVALID_ARGUMENT) {
            for (const auto& message : log.messages("api")) EXPECT_FALSE(message.starts_with("Begin ")) << c.what;
        }
    }
    EXPECT_EQ(output, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dataRoot() / "g\xFF"));
    ASSERT_EQ(corvane_setSession("after-the-texts"), 0);
}

TEST(ConfigExports, ARefusedTextStoresNothingAndTheEventsKeepTheirSetup) {
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    corvane_IngestInstance* refused = nullptr;
    const std::string refusedGuid = guid + "\xFF";
    EXPECT_EQ(corvane_ingest_start(refusedGuid.c_str(), nullptr, nullptr, &refused), CORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(refused, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dataRoot() / refusedGuid));

    ASSERT_EQ(corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_PROD, "kept", "kept-key",
                                      CORVANE_SOURCE_TYPE_HOST, CORVANE_SOURCE_CATEGORY_WEB, CORVANE_CONSENT_TRUE),
              0);
    for (const auto& [project, apiKey] : {std::pair{"p\xFF", "k"}, {"p", "K\xC0\x80"}, {"p", "k\r\nx-added: 1"}}) {
        EXPECT_EQ(corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_STAGE, project, apiKey,
                                          CORVANE_SOURCE_TYPE_HOST, CORVANE_SOURCE_CATEGORY_WEB, CORVANE_CONSENT_TRUE),
                  CORVANE_ERROR_INVALID_ARGUMENT)
            << project << " " << apiKey;
    }
    EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_API_KEY, R"("k\r\nx-added: 1")"),
              CORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_PROJECT, "p\x01"), CORVANE_ERROR_INVALID_ARGUMENT);

    const std::string body = postedThrough(host, guid, "setup");
    for (const char* member : {R"("project":"kept")", R"("environment":"prod")", R"("ingesttype":"corvane")"}) {
        EXPECT_NE(body.find(member), std::string::npos) << member << " in " << body;
    }
    ASSERT_GE(host.requestCount(), 1u);
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        for (const auto& [name, value] : host.request(i).headers) {
            if (name == "x-api-key") {
                EXPECT_EQ(value, "kept-key");
            }
        }
    }
    EXPECT_FALSE(log.contains("x-added")) << "a refused API key is not logged either";
}

TEST(ConfigExports, AnUnknownLogLevelReadsAsError) {
    LogRecorder log;
    ASSERT_EQ(corvane_init(), 0);
    const auto exitLogsAtInfo = [&] {
        log.clear();
        corvane_exit();
        return log.has(CORVANE_LOG_INFO, "api", "Begin exit");
    };
    EXPECT_EQ(corvane_setLogLevel(9), 0);
    EXPECT_TRUE(waitUntil([&] { return !exitLogsAtInfo(); }));
    log.clear();
    corvane_ingest_flush(nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.contains("flush for instance=")) << "errors are still written";

    EXPECT_EQ(corvane_setLogLevel(CORVANE_LOG_TRACE), 0);
    EXPECT_TRUE(waitUntil(exitLogsAtInfo));
}

TEST(ConfigExports, ANullLogCallbackIsRefusedAndTheCurrentOneStays) {
    LogRecorder log;
    EXPECT_EQ(corvane_setLogCallback(nullptr), CORVANE_ERROR_INVALID_ARGUMENT);
    log.clear();
    corvane_exit();
    EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "End exit"));
}

}  // namespace
}  // namespace corvane::test
