#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "api_support.h"
#include "corvane/corvane.h"
#include "fake_host.h"
#include "posted_events.h"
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

// Whether every byte of `text` belongs to a character of UTF-8's form: a lead byte and its continuation bytes.
bool looksUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t size = lead < 0x80                    ? 1
                                 : lead >= 0xC2 && lead <= 0xDF ? 2
                                 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                : 0;
        if (size == 0 || at + size > text.size()) return false;
        for (std::size_t i = 1; i < size; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        }
        at += size;
    }
    return true;
}

// What the library handed on of the service's answers: the tracking-flag body and every event it posted.
void expectHandedOnAsUtf8(const FakeHost& host) {
    char* vosk = nullptr;
    ASSERT_EQ(corvane_getVOSKData(&vosk), 0);
    EXPECT_TRUE(looksUtf8(vosk)) << vosk;
    corvane_release(vosk);
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        const HostRequest request = host.request(i);
        if (request.url.ends_with("/ingest")) {
            EXPECT_TRUE(looksUtf8(inflateBody(request.body))) << request.url;
        }
    }
}

TEST(IdentityGateSystem, ConsentTokenProfileAndTrackingFlagDecideWhetherAuthenticatedEventsGo) {
    LogRecorder log;
    const struct {
        const char* consent;
        bool token;
        bool online;
        int status;        // of every answer: the profile, the tracking flag and the posts
        std::string body;  // read as the profile and as the tracking flag alike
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
        {"true", true, true, 500, "\xC0\xAF\xFF", Outcome::held},
        // The body is read by its length: a NUL in it is no JSON, wherever it stands.
        {"true", true, true, 200, std::string("{}\0A", 4), Outcome::held},
        {"true", true, true, 200, std::string("{\"account_type\":\"other\"} \0", 26), Outcome::held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "consent=" << c.consent << " token=" << c.token << " online=" << c.online
                                        << " status=" << c.status << " body=" << c.body.c_str());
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
        if (c.token && c.online && std::string(c.consent) != "false") {
            // The profile's answer reaches the meta queue as a result event; a flush sends it.
            EXPECT_TRUE(waitUntil([&] {
                flush();
                return !postedBodyWith(host, R"("event.subcategory":"ORU")").empty();
            }));
            expectHandedOnAsUtf8(host);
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
