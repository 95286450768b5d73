// The Session with its own identity manager over a scripted host: what the instances hold of the identity, and
// when their auth queues may send.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/transfer/host_callbacks.h"
#include "core/transfer/transfer_engine.h"
#include "ingest/session/identity_test_host.h"
#include "ingest/session/session.h"
#include "ingest/session/session_support.h"
#include "support/capture_logger.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace corvane {
namespace {

using test::ScriptedTransferEngine;
using namespace std::chrono_literals;

constexpr const char* kProfileBody = R"({"account_type":"type1","userId":"u-1"})";

// A Session whose transfer engine is the scripted one and whose instances are fakes, with its folders in a fresh
// place and its log lines captured.
class IdentitySession {
public:
    IdentitySession() {
        transfer::hostCallbacks().newSession = []() -> std::uint64_t { return 1; };
        transfer::setTransferEngineFactory([engine = host_](std::uint64_t) { return engine; });
        Session::setIngestInstanceFactory([](std::string guid, std::string json, Session::ErrorCallback callback) {
            return std::make_shared<test::FakeInstance>(std::move(guid), std::move(json), callback);
        });
        session_ = std::make_unique<Session>(std::make_unique<test::FakeMonitor>());
    }
    ~IdentitySession() {
        session_.reset();
        Session::setIngestInstanceFactory({});
        transfer::setTransferEngineFactory({});
        transfer::hostCallbacks().newSession = nullptr;
    }

    Session& session() { return *session_; }
    ScriptedTransferEngine& host() { return *host_; }
    test::CaptureLogger& log() { return log_; }

    test::FakeInstance& start() {
        IngestInstance* handle = nullptr;
        session_->startIngest(test::freshGuid(), "{}", nullptr, &handle);
        return static_cast<test::FakeInstance&>(*handle);
    }

    PipelineState authCap() { return session_->getAuthState(Consent::granted, Environment::stage); }

private:
    test::TempDir home_;
    test::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").string()};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").string()};
    test::CaptureLogger log_{LogLevel::info};
    std::shared_ptr<ScriptedTransferEngine> host_ = std::make_shared<ScriptedTransferEngine>();
    std::unique_ptr<Session> session_;
};

TEST(IdentitySession, AuthQueuesSendOnlyOnceEveryInstanceHoldsTheProfileOfTheCurrentToken) {
    IdentitySession s;
    s.session().online();
    test::FakeInstance& first = s.start();

    s.session().setAccessToken("token-1");
    EXPECT_EQ(first.authLowerings, 1) << "held back before the token change returns";
    EXPECT_EQ(s.authCap(), PipelineState::SaveOnly);
    const ScriptedTransferEngine::Sent request = s.host().sent(0);
    ASSERT_TRUE(request.url.ends_with("oru/profile"));
    EXPECT_EQ(request.headers.at("Authorization"), "Bearer token-1");

    // An error callback that has not returned keeps the Session's engine, and with it the profile's fan-out,
    // busy.
    std::promise<void> release;
    std::atomic<bool> blocking{false};
    first.onReportError = [&, released = release.get_future().share()](int) {
        blocking = true;
        released.wait_for(10s);
    };
    s.session().reportError(5);
    ASSERT_TRUE(test::waitUntil([&] { return blocking.load(); }));

    ScriptedTransferEngine::answer(request, 200, kProfileBody);
    ASSERT_TRUE(test::waitUntil([&] { return !s.log().find("will not retry request error=system:0").empty(); }));
    EXPECT_EQ(s.authCap(), PipelineState::SaveOnly) << "the profile is held, but no instance has it yet";

    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return s.authCap() == PipelineState::On; }));
    ASSERT_TRUE(first.profiles().back());
    EXPECT_EQ(first.profiles().back()->userId, "u-1");
    // What an instance started now begins with.
    EXPECT_EQ(s.session().getProfile(), first.profiles().back());

    test::FakeInstance& second = s.start();
    s.session().setAccessToken("token-2");
    EXPECT_EQ(first.authLowerings, 2);
    EXPECT_EQ(second.authLowerings, 1);
    EXPECT_EQ(s.authCap(), PipelineState::SaveOnly);
    EXPECT_EQ(s.host().sent(1).headers.at("Authorization"), "Bearer token-2");
}

}  // namespace
}  // namespace corvane
