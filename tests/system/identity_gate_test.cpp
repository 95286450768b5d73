#include <gtest/gtest.h>

#include <string>

#include "api_support.h"
#include "corvane/corvane.h"
#include "fake_host.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

// What becomes of an authenticated event.
enum class Outcome {
    refused,  // the submit fails with CORVANE_ERROR_OPT_OUT
    held,     // stored: a flush cannot send it
    sent,     // a flush sends it
};

// Whether the host has answered a profile request.
bool profileAnswered(const FakeHost& host) {
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        const HostRequest request = host.request(i);
        if (request.url.ends_with("oru/profile") && request.completion) return true;
    }
    return false;
}

TEST(IdentityGateSystem, ConsentTokenProfileAndTrackingFlagDecideWhetherAuthenticatedEventsGo) {
    LogRecorder log;
    const struct {
        const char* consent;
        bool token;
        bool online;
        int status;        // of every answer: the profile, the tracking flag and the posts
        const char* body;  // read as the profile and as the tracking flag alike
        Outcome expected;
    } cases[] = {
        {"false", true, true, 200, R"({"account_type":"type1","tracking_flag":"pii"})", Outcome::refused},
        {"true", false, true, 200, R"({"account_type":"type1","tracking_flag":"pii"})", Outcome::held},
        {"default", false, true, 200, R"({"account_type":"type1","tracking_flag":"pii"})", Outcome::held},
        {"true", true, false, 200, R"({"account_type":"type1","tracking_flag":"pii"})", Outcome::held},
        {"true", true, true, 401, "denied", Outcome::held},
        {"true", true, true, 200, R"({"account_type":"other"})", Outcome::sent},
        {"default", true, true, 200, R"({"account_type":"TYPE1","tracking_flag":"PII"})", Outcome::sent},
        {"default", true, true, 200, R"({"account_type":"other","tracking_flag":"pii"})", Outcome::refused},
        {"default", true, true, 200, R"({"account_type":"type1","tracking_flag":"none"})", Outcome::refused},
        // An answer that is no UTF-8 is no answer.
        {"true", true, true, 200, "{\"account_type\":\"other\xFF\"}", Outcome::held},
        {"true", true, true, 200, R"({"account_type":"other\udc00"})", Outcome::held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "consent=" << c.consent << " token=" << c.token << " online=" << c.online
                                        << " status=" << c.status << " body=" << c.body);
        FakeHost host(libraryEntryPoints());
        HostScript script;
        script.answer.status = c.status;
        script.answer.body = c.body;
        host.setScript(script);

        const std::string guid = freshGuid();
        ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_CONSENT, c.consent), 0);
        // Only a flush sends.
        ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "3600000"), 0);
        ASSERT_EQ(corvane_setAccessToken(c.token ? "token-of-the-user" : ""), 0);
        ASSERT_EQ(c.online ? corvane_online() : corvane_offline(), 0);
        StartedInstance instance(guid);
        ASSERT_EQ(instance.result(), 0);

        const auto submit = [&] { return corvane_ingest_submitAuthEvent(instance.handle(), R"({"a":"b"})", 1); };
        const auto flush = [&] { return corvane_ingest_flush(instance.handle(), nullptr, nullptr); };
        switch (c.expected) {
            case Outcome::refused:
                EXPECT_TRUE(waitUntil([&] { return submit() == CORVANE_ERROR_OPT_OUT; }));
                break;
            case Outcome::held:
                ASSERT_EQ(submit(), 0);
                if (c.token && c.online) {
                    ASSERT_TRUE(waitUntil([&] { return profileAnswered(host); }));
                }
                EXPECT_EQ(flush(), CORVANE_ERROR_PRECONDITION_FAILED);
                break;
            case Outcome::sent:
                ASSERT_EQ(submit(), 0);
                EXPECT_TRUE(waitUntil([&] { return flush() == 0; }));
                break;
        }
        EXPECT_EQ(instance.stop(), 0);
        ASSERT_EQ(corvane_offline(), 0);
        host.join();
    }
    ASSERT_EQ(corvane_setAccessToken(""), 0);
    EXPECT_FALSE(log.contains("token-of-the-user"));
}

}  // namespace
}  // namespace corvane::test
