/*
 * Checks IdentityManager against a scripted host that answers only when the test tells it to.
 * Setting a token and calling fetchInfo sends the profile and tracking flag requests; the answers
 * reach the recorder as result events, profiles and change notices. Those arrive on the manager's
 * engine, so the tests wait for the events before they read the state. A failed answer either
 * starts a retry or is reported as a host code, and a new token drops all that was held.
 */
#include "ingest/session/identity_manager.h"

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/http_error.h"
#include "core/json/json_parser.h"
#include "core/types/error.h"
#include "ingest/event/meta_event.h"
#include "ingest/session/identity_test_host.h"
#include "support/wait.h"

namespace corvane {
namespace {

using test::ScriptedTransferEngine;
using Sent = ScriptedTransferEngine::Sent;

// fetchInfo has three kinds of answer in these tests: this one while something needed is still
// missing, kNoToken without a token, and an empty code once all that was asked for is held.
const std::error_code kInProgress = std::make_error_code(std::errc::operation_in_progress);
const std::error_code kNoToken = std::make_error_code(std::errc::operation_not_supported);

// The userId must reach the profile but not the result event: the first test expects an event with
// the account_type alone.
constexpr const char* kProfileBody = R"({"account_type":"TYPE1","userId":"u-1"})";
constexpr const char* kFlagBody = R"({"tracking_flag":"pii"})";

TEST(IdentityManager, FetchesWithTheTokenInTheFirstEnvironmentAndHoldsTheAnswersUntilTheTokenIsSetAgain) {
    test::IdentityHarness h;
    // Without a token nothing is fetched and the environment stays open.
    EXPECT_EQ(h.manager().fetchInfo(false, Environment::prod), kNoToken);
    EXPECT_FALSE(h.manager().hasAccessToken());

    h.manager().setAccessToken("token-a");
    EXPECT_TRUE(h.manager().hasAccessToken());
    // This is the first fetch with a token, so it fixes the environment as stage. The earlier call
    // with prod had no token and fixed nothing.
    EXPECT_EQ(h.manager().fetchInfo(false, Environment::stage), kInProgress);
    const Sent profile = h.host().sentTo(test::kStageProfileUrl);
    const Sent flag = h.host().sentTo(test::kStageFlagUrl);
    // The two services take the token differently: the profile request as a Bearer value, the flag
    // request bare in a header of its own.
    EXPECT_EQ(profile.headers.at("Authorization"), "Bearer token-a");
    EXPECT_EQ(flag.headers.at("Access-Token"), "token-a");

    ScriptedTransferEngine::answer(profile, 200, kProfileBody);
    ScriptedTransferEngine::answer(flag, 200, kFlagBody);
    EXPECT_EQ(h.recorder().awaitEvents(2), (std::vector<std::string>{
                                               makeResultEvent("ORU", {}, R"({"account_type":"TYPE1"})").json,
                                               makeResultEvent("VOSK", {}, kFlagBody).json,
                                           }));
    // One change for each successful answer. Setting the token adds none, and neither does a
    // failed answer.
    EXPECT_EQ(h.recorder().changes(), 2);
    ASSERT_EQ(h.recorder().profiles().size(), 2u);  // the null of the token, then the answer
    ASSERT_TRUE(h.recorder().profiles().back());
    EXPECT_EQ(h.recorder().profiles().back()->userId, "u-1");

    // A later environment shares what the first one fetched.
    EXPECT_EQ(h.manager().fetchInfo(false, Environment::prod), std::error_code());
    EXPECT_TRUE(h.manager().isPiiTrackingAllowed());
    const IdentitySource::View view = h.manager().fetchView(false, Environment::prod);
    EXPECT_EQ(view.fetched, std::error_code());
    EXPECT_TRUE(view.piiTrackingAllowed);
    // This compares pointers, not contents: the view must hold the very object that was handed to
    // the callback, since the gate relies on that identity to tell whether the instances have the
    // current profile.
    EXPECT_EQ(view.profile, h.recorder().profiles().back());
    EXPECT_EQ(h.manager().getVoskData(), kFlagBody);
    EXPECT_TRUE(h.errors().empty());

    // Setting the same token again still drops everything and fetches anew, in the first environment.
    h.manager().setAccessToken("token-a");
    // There is no wait here: the null profile has to be delivered before setAccessToken returns.
    EXPECT_EQ(h.recorder().profiles().back(), nullptr);
    EXPECT_EQ(h.manager().getVoskData(), "");
    EXPECT_FALSE(h.manager().isPiiTrackingAllowed());
    EXPECT_EQ(h.manager().fetchInfo(false, Environment::prod), kInProgress);
    // Index 1 picks the second request to the stage URL. The call above asked for prod, but the
    // environment outlives the token change.
    EXPECT_EQ(h.host().sentTo(test::kStageProfileUrl, 1).headers.at("Authorization"), "Bearer token-a");
    EXPECT_EQ(h.host().sentTo(test::kStageFlagUrl, 1).headers.at("Access-Token"), "token-a");
}

TEST(IdentityManager, ConsentWithoutTrackingFlagNeedsOnlyTheProfile) {
    test::IdentityHarness h;
    h.manager().setAccessToken("token");
    EXPECT_EQ(h.manager().fetchInfo(true, Environment::prod), kInProgress);
    ScriptedTransferEngine::answer(h.host().sentTo(test::kProdProfileUrl), 200, kProfileBody);
    h.recorder().awaitEvents(1);
    // The flag was never requested, yet the result is complete, because the first argument says
    // that it is not needed.
    EXPECT_EQ(h.manager().fetchInfo(true, Environment::prod), std::error_code());

    // Both fetches are posted; only the missing one sends.
    EXPECT_EQ(h.manager().fetchInfo(false, Environment::prod), kInProgress);
    h.host().sentTo(test::kProdFlagUrl);
    // One profile and one flag request. A profile that was fetched again although already held
    // would make three.
    EXPECT_EQ(h.host().sentCount(), 2u);
}

TEST(IdentityManager, AFailedAnswerIsRetriedWhenTransientAndOtherwiseReportedToTheHost) {
    enum class Kind { profile, flag };
    const std::error_code noStatus = CorvaneHttpError::unknown;
    const auto status = [](int value) { return std::error_code(value, http::httpErrorCategory()); };
    service::oru::Profile unused;
    // The expected code comes from running the profile parser on the same text, so the table does
    // not depend on a particular parser error.
    const std::error_code unreadable = parseJSON("not json", std::make_shared<service::oru::ProfileParser>(&unused));
    // The statuses 400, 401 and 404 are final and produce a host code. A server error, 429, an
    // unreadable profile, a redirect or a failed transfer is retried without one. The 302 is
    // reported as the unknown error rather than by its number.
    const struct {
        Kind kind;
        int status;  // 0: the transfer fails without an answer
        std::string body;
        std::error_code error;
        bool retried;
        int code;
    } cases[] = {
        {Kind::profile, 401, "denied", status(401), false, 5},
        {Kind::profile, 400, "bad", status(400), false, 19},
        {Kind::profile, 404, "missing", status(404), false, 19},
        {Kind::profile, 503, "busy", status(503), true, 0},
        {Kind::profile, 200, "not json", unreadable, true, 0},
        {Kind::profile, 302, "moved", noStatus, true, 0},
        {Kind::profile, 0, "", noStatus, true, 0},
        {Kind::flag, 400, "bad", status(400), false, 20},
        {Kind::flag, 401, "denied", status(401), false, 21},
        {Kind::flag, 500, "broken", status(500), true, 0},
        {Kind::flag, 429, "slow down", status(429), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.kind == Kind::profile ? "profile " : "flag ") << c.status);
        // The short interval lets the retry fire within the test; the shared configuration sets
        // one long enough that it would not.
        test::IdentityHarness h(R"({"reserved":{"error":{"retryInterval":[1]}}})");
        const std::string url = c.kind == Kind::profile ? test::kProdProfileUrl : test::kProdFlagUrl;
        h.manager().setAccessToken("token");
        // For a profile case only the profile is requested. For a flag case both requests go out,
        // but the profile is left unanswered, so the single result event belongs to the flag.
        h.manager().fetchInfo(c.kind == Kind::profile, Environment::prod);
        const Sent first = h.host().sentTo(url);
        if (c.status == 0) {
            ScriptedTransferEngine::fail(first, CorvaneHttpError::unknown);
        } else {
            ScriptedTransferEngine::answer(first, c.status, c.body);
        }

        const char* subcategory = c.kind == Kind::profile ? "ORU" : "VOSK";
        ASSERT_FALSE(h.recorder().awaitEvents(1).empty());
        EXPECT_EQ(h.recorder().events().front(), makeResultEvent(subcategory, c.error, c.body).json);
        if (c.kind == Kind::profile) {
            // The first null comes from setting the token, the second from the failed answer.
            EXPECT_EQ(h.recorder().profiles(), (std::vector<std::shared_ptr<service::oru::Profile>>{nullptr, nullptr}));
        } else {
            // The body is kept as VOSK data even when the answer is an error, for example "denied"
            // with status 401.
            EXPECT_EQ(h.manager().getVoskData(), c.body);
        }
        EXPECT_EQ(h.recorder().changes(), 0);
        if (c.retried) {
            // The retry sends on its own, after the result was handled in full.
            EXPECT_EQ(h.host().sentTo(url, 1).headers, first.headers);
            EXPECT_TRUE(h.errors().empty());
        } else {
            // The code may be reported after the result event, so the test waits for it. The
            // comparison is with the whole list, so a second report would fail it too.
            EXPECT_TRUE(test::waitUntil([&] { return h.errors() == std::vector<int>{c.code}; }));
            // The next evaluation fetches again.
            EXPECT_EQ(h.manager().fetchInfo(c.kind == Kind::profile, Environment::prod), kInProgress);
            h.host().sentTo(url, 1);
        }
    }
}

TEST(IdentityManager, ARetrySequenceHoldsFurtherFetchesBackUntilAnAnswerEndsIt) {
    // The interval has to be long enough for the fetchInfo call below to run before the retry is
    // sent.
    test::IdentityHarness h(R"({"reserved":{"error":{"retryInterval":[200]}}})");
    h.manager().setAccessToken("token");
    h.manager().fetchInfo(true, Environment::prod);
    ScriptedTransferEngine::answer(h.host().sentTo(test::kProdProfileUrl), 503, "busy");
    h.recorder().awaitEvents(1);
    // The 503 has been handled and no request is open, but the planned retry still counts as a
    // fetch in progress.
    EXPECT_EQ(h.manager().fetchInfo(true, Environment::prod), kInProgress);

    const Sent retry = h.host().sentTo(test::kProdProfileUrl, 1);
    EXPECT_EQ(retry.headers.at("Authorization"), "Bearer token");
    ScriptedTransferEngine::answer(retry, 200, kProfileBody);
    h.recorder().awaitEvents(2);
    EXPECT_EQ(h.manager().fetchInfo(true, Environment::prod), std::error_code());
    // The first request and its retry make two. Had the fetchInfo call in between sent its own,
    // there would be three.
    EXPECT_EQ(h.host().sentCount(), 2u);
}

TEST(IdentityManager, PersonalDataNeedsTheFlagAndAnAllowedAccountType) {
    const struct {
        const char* profile;  // null: the profile fetch fails
        const char* flag;
        bool allowed;
    } cases[] = {
        {R"({"account_type":"TYPE1"})", R"({"tracking_flag":"pii"})", true},
        {R"({"account_type":"type2E"})", R"({"tracking_flag":"PII"})", true},
        {R"({"account_type":"type1 "})", R"({"tracking_flag":"pii"})", false},
        {R"({"account_type":"type1"})", R"({"tracking_flag":"none"})", false},
        {nullptr, R"({"tracking_flag":"pii"})", false},
    };
    // Both values are compared without regard to case, so type2E with PII is allowed. Nothing is
    // trimmed: "type1 " with its trailing space is refused. Without a profile the flag alone is
    // not enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.profile ? c.profile : "no profile") << " " << c.flag);
        test::IdentityHarness h;
        h.manager().setAccessToken("token");
        h.manager().fetchInfo(false, Environment::prod);
        ScriptedTransferEngine::answer(h.host().sentTo(test::kProdProfileUrl), c.profile ? 200 : 401,
                                       c.profile ? c.profile : "denied");
        ScriptedTransferEngine::answer(h.host().sentTo(test::kProdFlagUrl), 200, c.flag);
        // Both answers must be handled before the check. Otherwise a false could just mean that
        // one had not arrived yet.
        h.recorder().awaitEvents(2);
        EXPECT_EQ(h.manager().isPiiTrackingAllowed(), c.allowed);
    }
}

}  // namespace
}  // namespace corvane
