// A token change against everything that was under way for the token before, and the host's callbacks against
// the identity manager's lock.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/http_error.h"
#include "core/logging/log_level.h"
#include "ingest/event/meta_event.h"
#include "ingest/session/identity_manager.h"
#include "ingest/session/identity_test_host.h"
#include "support/capture_logger.h"
#include "support/wait.h"

namespace corvane {
namespace {

using test::ScriptedTransferEngine;
using Sent = ScriptedTransferEngine::Sent;
using namespace std::chrono_literals;

const std::error_code kInProgress = std::make_error_code(std::errc::operation_in_progress);

constexpr const char* kProfileBody = R"({"account_type":"type1"})";
constexpr const char* kFlagBody = R"({"tracking_flag":"pii"})";

std::string bearer(const std::string& token) {
    return "Bearer " + token;
}

TEST(IdentityToken, AnAnswerQueuedForTheOldTokenIsDroppedAndTheNewTokenIsFetchedAtOnce) {
    test::IdentityHarness h;
    h.manager().setAccessToken("token-a");
    h.manager().fetchInfo(false, Environment::prod);
    const Sent oldProfile = h.host().sentTo(test::kProdProfileUrl);
    const Sent oldFlag = h.host().sentTo(test::kProdFlagUrl);

    // The flag's result event holds the engine, so that the profile's answer waits in the queue behind it.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    h.recorder().onMetaEvent([&] {
        if (holding.exchange(true)) return;
        released.wait_for(10s);
    });
    ScriptedTransferEngine::answer(oldFlag, 200, kFlagBody);
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    ScriptedTransferEngine::answer(oldProfile, 200, kProfileBody);

    h.manager().setAccessToken("token-b");
    release.set_value();

    EXPECT_EQ(h.manager().fetchInfo(false, Environment::prod), kInProgress);
    EXPECT_EQ(h.host().sentTo(test::kProdProfileUrl, 1).headers.at("Authorization"), bearer("token-b"));
    EXPECT_EQ(h.host().sentTo(test::kProdFlagUrl, 1).headers.at("Access-Token"), "token-b");
    // The old profile reached nobody: the new fetches were sent after its result came up.
    EXPECT_EQ(h.recorder().events(), std::vector<std::string>{makeResultEvent("VOSK", {}, kFlagBody).json});
    EXPECT_EQ(h.recorder().profiles().back(), nullptr);
    EXPECT_FALSE(h.manager().isPiiTrackingAllowed());
    EXPECT_EQ(h.manager().getVoskData(), "");
}

TEST(IdentityToken, AnOldRetryAndTheCancelledRequestDoNothing) {
    test::IdentityHarness h(R"({"reserved":{"error":{"retryInterval":[1000]}}})");
    test::CaptureLogger log(LogLevel::debug);
    h.manager().setAccessToken("token-a");
    h.manager().fetchInfo(true, Environment::prod);
    ScriptedTransferEngine::answer(h.host().sentTo(test::kProdProfileUrl), 503, "busy");
    ASSERT_TRUE(test::waitUntil([&] { return !log.find("will retry request after 1000 milliseconds").empty(); }));

    // Cleared before the retry comes up: the retry sends nothing, not even with an empty token.
    h.manager().setAccessToken("");
    ASSERT_TRUE(test::waitUntil([&] { return !log.find("drop retry for a replaced access token").empty(); }));
    EXPECT_EQ(h.host().sentCount(), 1u);

    // A new token is fetched at once; replacing it cancels the request, whose end starts no retry.
    h.manager().setAccessToken("token-b");
    EXPECT_EQ(h.manager().fetchInfo(true, Environment::prod), kInProgress);
    const Sent second = h.host().sentTo(test::kProdProfileUrl, 1);
    EXPECT_EQ(second.headers.at("Authorization"), bearer("token-b"));
    h.manager().setAccessToken("token-c");
    EXPECT_EQ(h.host().cancelled(), std::vector<std::uint32_t>{second.id});
    EXPECT_EQ(h.manager().fetchInfo(true, Environment::prod), kInProgress);
    EXPECT_EQ(h.host().sentTo(test::kProdProfileUrl, 2).headers.at("Authorization"), bearer("token-c"));
    EXPECT_TRUE(log.find("retry request has been scheduled").empty());
    EXPECT_EQ(h.recorder().events().size(), 1u);  // the 503's alone
    EXPECT_TRUE(h.errors().empty());
}

TEST(IdentityToken, TheHostMaySetATokenFromInsideItsSendAndCancelCallbacks) {
    test::IdentityHarness h;
    // Whether the identity lock is free, asked from another thread so that a held lock fails the test instead of
    // hanging it. The askers are kept until the end: one stuck on a held lock must not block the callback.
    std::mutex probeMutex;
    std::vector<bool> lockFree;
    std::vector<std::future<bool>> askers;
    const auto probe = [&] {
        auto asked = std::async(std::launch::async, [&] { return h.manager().hasAccessToken(); });
        const bool free = asked.wait_for(5s) == std::future_status::ready;
        std::lock_guard lock(probeMutex);
        lockFree.push_back(free);
        askers.push_back(std::move(asked));
        return free;
    };
    h.host().onSend([&](const Sent& sent) {
        if (!probe()) return;
        if (sent.id == 1) h.manager().setAccessToken("refreshed");
        if (sent.id == 3) ScriptedTransferEngine::answer(sent, 200, kProfileBody);
    });
    h.host().onCancel([&](std::uint32_t) { probe(); });

    h.manager().setAccessToken("expired");
    h.manager().fetchInfo(true, Environment::prod);
    EXPECT_EQ(h.host().sent(0).headers.at("Authorization"), bearer("expired"));
    ASSERT_TRUE(test::waitUntil([&] { return h.recorder().profiles().size() == 2; }));  // both tokens' nulls

    h.manager().fetchInfo(true, Environment::prod);
    const Sent refreshed = h.host().sent(1);
    EXPECT_EQ(refreshed.headers.at("Authorization"), bearer("refreshed"));
    h.manager().setAccessToken("another");
    // The first request, abandoned by the token its own send set, is cancelled once that send has returned. The host
    // records the second inside its send call, so the new token may also come before that send has returned, and
    // the second is then cancelled on the engine's thread in the same way.
    EXPECT_TRUE(test::waitUntil([&] { return h.host().cancelled().size() == 2; }));
    EXPECT_EQ(h.host().cancelled(), (std::vector<std::uint32_t>{h.host().sent(0).id, refreshed.id}));

    // Answered inside the send call itself.
    h.manager().fetchInfo(true, Environment::prod);
    EXPECT_EQ(h.host().sent(2).headers.at("Authorization"), bearer("another"));
    ASSERT_TRUE(test::waitUntil([&] { return h.manager().fetchInfo(true, Environment::prod) == std::error_code(); }));
    std::lock_guard lock(probeMutex);
    EXPECT_EQ(lockFree, (std::vector<bool>{true, true, true, true, true}));
}

TEST(IdentityToken, NoLogLineShowsTheToken) {
    test::IdentityHarness h(R"({"reserved":{"error":{"retryInterval":[30000]}}})");
    test::CaptureLogger log(LogLevel::trace);
    h.manager().setAccessToken("tok-SECRET-1");
    h.manager().fetchInfo(false, Environment::prod);
    ScriptedTransferEngine::answer(h.host().sentTo(test::kProdProfileUrl), 503, "busy", {{"Retry-After", "120"}});
    ScriptedTransferEngine::answer(h.host().sentTo(test::kProdFlagUrl), 401, "denied");
    h.recorder().awaitEvents(2);
    EXPECT_EQ(h.manager().fetchInfo(false, Environment::prod), kInProgress);
    h.manager().setAccessToken("tok-SECRET-2");
    h.manager().fetchInfo(false, Environment::prod);
    ScriptedTransferEngine::answer(h.host().sentTo(test::kProdProfileUrl, 1), 200, kProfileBody);
    ScriptedTransferEngine::answer(h.host().sentTo(test::kProdFlagUrl, 1), 200, kFlagBody);
    h.recorder().awaitEvents(4);

    for (const char* expected :
         {"fetch info for environment=prod skip_vosk=0", "will retry request after 120000 milliseconds",
          "will not retry request error=http_error:401 body=denied", "retry request has been scheduled"}) {
        EXPECT_FALSE(log.find(expected).empty()) << expected;
    }
    EXPECT_GT(log.lines().size(), 20u);
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("tok-SECRET"), std::string::npos) << line.message;
}

}  // namespace
}  // namespace corvane
