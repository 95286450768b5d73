#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "api_support.h"
#include "corvane/corvane.h"
#include "fake_host.h"
#include "posted_events.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

// Room for a session GUID and its NUL, and a guard behind it that the library must leave alone.
struct GuidBuffer {
    char text[37];
    char guard[3] = {'#', '#', '\0'};
};

std::string currentSession() {
    GuidBuffer buffer;
    EXPECT_EQ(corvane_getSession(buffer.text), 0);
    EXPECT_STREQ(buffer.guard, "##");
    return buffer.text;
}

TEST(SessionExports, TheSessionGuidIsTheLibrarysUntilTheHostSetsOne) {
    useProcessHome();
    ASSERT_EQ(corvane_init(), 0);
    const std::string own = currentSession();
    // Unless an earlier test has set one, it is the library's own random GUID.
    if (own.size() == 36 && own.find('-') == 8) {
        EXPECT_TRUE(std::regex_match(own, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    }

    const std::string forty = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(corvane_setSession(forty.c_str()), 0);
    EXPECT_EQ(currentSession(), forty.substr(0, 36));
    EXPECT_EQ(corvane_setSession("short"), 0);
    EXPECT_EQ(currentSession(), "short");
}

TEST(SessionExports, TheSessionGuidIsAnyTextAndEveryLaterEventCarriesIt) {
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    host.setScript({});
    ASSERT_EQ(corvane_setSession("not-a-guid"), 0);
    EXPECT_EQ(currentSession(), "not-a-guid");
    ASSERT_EQ(corvane_online(), 0);
    StartedInstance instance;
    ASSERT_EQ(instance.result(), 0);
    ASSERT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), R"({"event.type":"sessionguid"})", 1), 0);
    // Until the refresh that going online posts has run, the flush finds the queues not sending yet.
    EXPECT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance.handle(), nullptr, nullptr) == 0; }));
    EXPECT_EQ(instance.stop(), 0);
    ASSERT_EQ(corvane_offline(), 0);
    host.join();
    const std::string posted = postedBodyWith(host, R"("event.type":"sessionguid")");
    EXPECT_NE(posted.find(R"("event.session_guid":"not-a-guid")"), std::string::npos) << posted;
}

TEST(SessionExports, GoingOnlineTakesEffectAtTheRefreshThatItPosts) {
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    host.setScript({});
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "3600000"), 0);
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    ASSERT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), R"({"event.type":"refresh"})", 1), 0);
    // Offline, the stored events cannot be sent now; they stay.
    EXPECT_EQ(corvane_ingest_flush(instance.handle(), nullptr, nullptr), CORVANE_ERROR_PRECONDITION_FAILED);
    ASSERT_EQ(corvane_online(), 0);
    // Right after going online the refresh may not have run yet: the flush meets the same until it has.
    const int first = corvane_ingest_flush(instance.handle(), nullptr, nullptr);
    EXPECT_TRUE(first == 0 || first == CORVANE_ERROR_PRECONDITION_FAILED) << first;
    EXPECT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance.handle(), nullptr, nullptr) == 0; }));
    EXPECT_EQ(instance.stop(), 0);
    ASSERT_EQ(corvane_offline(), 0);
    host.join();
    EXPECT_FALSE(postedBodyWith(host, R"("event.type":"refresh")").empty());
}

TEST(SessionExports, TheSessionGuidIsUtf8InAndOut) {
    LogRecorder log;
    ASSERT_EQ(corvane_setSession("kept"), 0);
    // Events would leave out a session that is no UTF-8, so it is refused.
    for (const char* text : {"caf\xE9", "\xFF", "\xC0\xAF"}) {
        EXPECT_EQ(corvane_setSession(text), CORVANE_ERROR_INVALID_ARGUMENT) << text;
    }
    EXPECT_TRUE(log.contains("setSession: sessionGuid=caf"));
    EXPECT_EQ(currentSession(), "kept");
    // Handed back, it is cut before the character that does not fit the 36 bytes, not within it.
    const std::string accented = std::string(35, 'a') + "\xC3\xA9";
    ASSERT_EQ(corvane_setSession(accented.c_str()), 0);
    EXPECT_EQ(currentSession(), std::string(35, 'a'));
    const std::string fitting = std::string(34, 'a') + "\xC3\xA9";
    ASSERT_EQ(corvane_setSession(fitting.c_str()), 0);
    EXPECT_EQ(currentSession(), fitting);
}

TEST(SessionExports, RefuseMissingArgumentsAndKeepWhatWasSet) {
    LogRecorder log;
    ASSERT_EQ(corvane_setSession("kept"), 0);
    char* buffer = nullptr;
    const struct {
        int result;
        int (*call)(char**);
        const char* line;
    } cases[] = {
        {4, [](char**) { return corvane_setSession(""); }, "setSession: sessionGuid="},
        {4, [](char**) { return corvane_setSession(nullptr); }, "setSession: sessionGuid=(nullptr)"},
        {4, [](char**) { return corvane_getSession(nullptr); }, "getSession: sessionGuid=(nullptr)"},
        {4, [](char**) { return corvane_setAccessToken(nullptr); }, "setAccessToken: accessToken=(nullptr)"},
        {4, [](char**) { return corvane_setZorProfile(nullptr); }, "setZorProfile: zorProfile=(nullptr)"},
        {4, [](char**) { return corvane_getVOSKData(nullptr); }, "getVOSKData: pVoskJson=(nullptr)"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(c.call(&buffer), c.result) << c.line;
        EXPECT_TRUE(log.has(CORVANE_LOG_ERROR, "api", c.line)) << c.line;
        EXPECT_TRUE(log.contains("exception invalid_argument")) << c.line;
    }
    EXPECT_EQ(currentSession(), "kept");
}

TEST(SessionExports, TheZorProfileMustBeAnObject) {
    useProcessHome();
    EXPECT_EQ(corvane_setZorProfile(""), CORVANE_ERROR_INVALID_JSON);
    EXPECT_EQ(corvane_setZorProfile("[\"a\"]"), CORVANE_ERROR_INVALID_JSON);
    EXPECT_EQ(corvane_setZorProfile("{}"), 0);
    EXPECT_EQ(corvane_setZorProfile(R"({"tier":"gold","age":3})"), 0);
}

TEST(SessionExports, TheZorProfileIsPostedWithEveryNameAndValueWhole) {
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    HostScript script;
    script.answer.body = R"({"account_type":"other"})";
    host.setScript(script);
    // Names that differ only after a NUL are names of their own.
    ASSERT_EQ(corvane_setZorProfile(R"({"k\u0000a":"1","k\u0000b":"2","v":"x\u0000hidden"})"), 0);
    ASSERT_EQ(corvane_setAccessToken("token-of-the-zor-test"), 0);
    ASSERT_EQ(corvane_online(), 0);
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_CONSENT, "true"), 0);
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    ASSERT_EQ(corvane_ingest_submitAuthEvent(instance.handle(), R"({"event.type":"zor"})", 1), 0);
    EXPECT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance.handle(), nullptr, nullptr) == 0; }));
    EXPECT_EQ(instance.stop(), 0);
    ASSERT_EQ(corvane_offline(), 0);
    ASSERT_EQ(corvane_setAccessToken(""), 0);
    ASSERT_EQ(corvane_setZorProfile("{}"), 0);
    host.join();

    const std::string posted = postedBodyWith(host, R"("event.type":"zor")");
    ASSERT_FALSE(posted.empty());
    for (const char* member : {R"("k\u0000a":"1")", R"("k\u0000b":"2")", R"("v":"x\u0000hidden")"}) {
        EXPECT_NE(posted.find(member), std::string::npos) << member << " in " << posted;
    }
}

TEST(SessionExports, TheAccessTokenIsNeverLogged) {
    LogRecorder log;
    EXPECT_EQ(corvane_setAccessToken("token-that-stays-secret"), 0);
    EXPECT_EQ(corvane_setAccessToken(""), 0) << "an empty token clears it";
    EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "Begin setAccessToken"));
    EXPECT_FALSE(log.contains("token-that-stays-secret"));
}

TEST(SessionExports, HandedOutTextsGoBackThroughRelease) {
    LogRecorder log;
    char* vosk = nullptr;
    ASSERT_EQ(corvane_getVOSKData(&vosk), 0);
    ASSERT_NE(vosk, nullptr);
    EXPECT_STREQ(vosk, "") << "no tracking flag has been fetched";
    const auto allocated = log.find("allocated buffer: ");
    ASSERT_EQ(allocated.size(), 1u);
    const std::string address = allocated[0].message.substr(std::strlen("allocated buffer: "));

    EXPECT_EQ(corvane_release(vosk), 0);
    EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "End release: dellocate buffer: " + address));
    EXPECT_EQ(corvane_release(nullptr), 0);
}

TEST(SessionExports, EverythingKeepsWorkingAfterExit) {
    LogRecorder log;
    ASSERT_EQ(corvane_init(), 0);
    ASSERT_EQ(corvane_exit(), 0);
    EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "Begin exit"));
    EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "End exit"));

    EXPECT_EQ(corvane_setSession("after-exit"), 0);
    EXPECT_EQ(currentSession(), "after-exit");
    EXPECT_EQ(corvane_online(), 0);
    EXPECT_EQ(corvane_offline(), 0);
    StartedInstance instance;
    EXPECT_EQ(instance.result(), 0);
    EXPECT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), "{}", 1), 0);
    EXPECT_EQ(corvane_init(), 0);
}

}  // namespace
}  // namespace corvane::test
