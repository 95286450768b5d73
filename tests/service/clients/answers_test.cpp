#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/http/json_responder.h"
#include "core/json/json_error.h"
#include "service/clients/profile.h"
#include "service/clients/tracking_flag.h"

using corvane::service::oru::Profile;
using corvane::service::oru::ProfileParser;
using corvane::service::vosk::TrackingFlag;
using corvane::service::vosk::TrackingFlagParser;

namespace {

Profile parseProfile(const std::string& json, std::error_code* result = nullptr) {
    Profile profile;
    const std::error_code parsed = corvane::parseJSON(json, std::make_shared<ProfileParser>(&profile));
    if (result != nullptr) *result = parsed;
    EXPECT_TRUE(result != nullptr || !parsed) << json << ": " << parsed.message();
    return profile;
}

std::string accounts(const Profile& profile) {
    std::string text;
    for (const auto& a : profile.serviceAccounts) {
        text += a.ident + "|" + a.serviceCode + "|" + a.serviceLevel + "|" + a.serviceStatus + ";";
    }
    return text;
}

}  // namespace

TEST(ProfileParser, ReadsEveryMember) {
    const Profile profile = parseProfile(R"({
        "userId": "u-1", "account_type": "type1", "mrktPerm": "yes", "mrktPermEmail": "no",
        "preferred_languages": ["en-US", "de-DE"],
        "serviceAccounts": [{"ident": "i1", "serviceCode": "c1", "serviceLevel": "l1", "serviceStatus": "s1",
                             "extra": {"ident": "nested"}}],
        "unknown": {"userId": "nested"}
    })");
    EXPECT_EQ(profile.userId, "u-1");
    EXPECT_EQ(profile.account_type, "type1");
    EXPECT_EQ(profile.mrktPerm, "yes");
    EXPECT_EQ(profile.mrktPermEmail, "no");
    EXPECT_EQ(profile.preferred_languages, (std::vector<std::string>{"en-US", "de-DE"}));
    EXPECT_EQ(accounts(profile), "i1|c1|l1|s1;");
}

TEST(ProfileParser, SkipsWhatIsNotItsKind) {
    const struct {
        const char* json;
        std::vector<std::string> languages;
        const char* accounts;
        const char* userId;
    } cases[] = {
        {R"({"preferred_languages": ["en", {"x": "fr"}, ["de"], 3, null, "it"]})", {"en", "it"}, "", ""},
        {R"({"serviceAccounts": [{"ident": "a"}, "b", 7, [{"ident": "c"}], {"serviceCode": 5, "ident": "d"}]})",
         {},
         "a|||;d|||;",
         ""},
        {R"({"userId": 42})", {}, "", ""},
        {R"({"userId": "first", "userId": "second"})", {}, "", "second"},
        {R"({"preferred_languages": ["en"], "preferred_languages": ["fr"]})", {"en", "fr"}, "", ""},
        {R"({"preferred_languages": "en", "serviceAccounts": {"ident": "a"}, "account_type": ["t"]})", {}, "", ""},
        {R"({"profile": {"userId": "nested", "preferred_languages": ["en"]}})", {}, "", ""},
        {"{}", {}, "", ""},
    };
    for (const auto& c : cases) {
        const Profile profile = parseProfile(c.json);
        EXPECT_EQ(profile.preferred_languages, c.languages) << c.json;
        EXPECT_EQ(accounts(profile), c.accounts) << c.json;
        EXPECT_EQ(profile.userId, c.userId) << c.json;
        EXPECT_EQ(profile.account_type, "") << c.json;
    }
}

TEST(ProfileParser, SyntaxErrorIsReported) {
    std::error_code result;
    parseProfile(R"({"userId": "u", "preferred_languages": ["en",)", &result);
    EXPECT_EQ(result.category(), corvane::jsonErrorCategory());
    EXPECT_NE(result.value(), 0);
}

TEST(TrackingFlag, ParsesAndComparesWithoutCase) {
    const struct {
        const char* json;
        const char* flag;
        bool pii;
    } cases[] = {
        {R"({"tracking_flag": "PII"})", "PII", true},
        {R"({"tracking_flag": "pii"})", "pii", true},
        {R"({"tracking_flag": "Pii"})", "Pii", true},
        {R"({"tracking_flag": "PII "})", "PII ", false},
        {R"({"tracking_flag": "PIIX"})", "PIIX", false},
        {R"({"tracking_flag": "NONE"})", "NONE", false},
        {R"({"tracking_flag": 1, "other": "PII"})", "", false},
        {R"({"data": {"tracking_flag": "PII"}})", "", false},
        {"{}", "", false},
    };
    for (auto [json, flag, pii] : cases) {
        TrackingFlag parsed;
        ASSERT_FALSE(corvane::parseJSON(json, std::make_shared<TrackingFlagParser>(&parsed))) << json;
        EXPECT_EQ(parsed.tracking_flag, flag) << json;
        EXPECT_EQ(parsed.isPII(), pii) << json;
    }
}

TEST(IdentityAnswers, ResponderDeliversAFreshRecordOrTheParseError) {
    std::optional<Profile> profile;
    std::error_code failure;
    corvane::http::JsonResponder<Profile, ProfileParser> profileResponder(
        [&](const Profile& answer, const corvane::http::Response&) { profile = answer; },
        [&](const std::error_code& error, const corvane::http::Response&) { failure = error; });
    const std::string body = R"({"userId":"u-7","serviceAccounts":[{"ident":"a"},"x",{"ident":"b"}]})";
    profileResponder.onStatus(corvane::http::Status{200});
    profileResponder.onBodyChunk(0, body.data(), body.size());
    profileResponder.onCompletion();
    ASSERT_TRUE(profile);
    EXPECT_FALSE(failure);
    EXPECT_EQ(profile->userId, "u-7");
    EXPECT_EQ(accounts(*profile), "a|||;b|||;");

    std::optional<TrackingFlag> flag;
    corvane::http::JsonResponder<TrackingFlag, TrackingFlagParser> flagResponder(
        [&](const TrackingFlag& answer, const corvane::http::Response&) { flag = answer; },
        [&](const std::error_code& error, const corvane::http::Response&) { failure = error; });
    flagResponder.onStatus(corvane::http::Status{204});
    flagResponder.onCompletion();
    EXPECT_FALSE(flag);
    EXPECT_EQ(failure, corvane::JsonErrorCode::document_empty);
}
