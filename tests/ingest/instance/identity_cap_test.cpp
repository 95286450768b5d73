// The auth queue of an instance against the identity: the profile it starts with, and a token change that holds
// the queue back while a state refresh is under way.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ingest/instance/ingest_instance_impl.h"
#include "ingest/instance/instance_folders.h"
#include "instance_fixture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class IdentityCapTest : public test::InstanceTest {
protected:
    // Once armed, the next reading of the gate waits there until `release` is set.
    std::atomic<bool> armed{false};
    std::atomic<bool> reading{false};
    std::promise<void> release;

    IdentityCapTest() {
        host.onAuthState = [this, released = release.get_future().share()] {
            if (!armed || reading.exchange(true)) return;
            released.wait_for(10s);
        };
    }
    // The instance goes before the gate that its auth-state readings wait at.
    ~IdentityCapTest() override { instance.reset(); }

    std::string authState() const { return state(PipelineKind::auth); }

    void startOnline() {
        start();
        host.setStates(PipelineState::On, PipelineState::On, PipelineState::On);
        instance->refreshState();
        ASSERT_TRUE(test::waitUntil([&] { return authState() == "On"; }));
    }

    // The events of every post so far.
    std::vector<std::string> postedEvents() const {
        std::vector<std::string> events;
        for (const auto& post : transfer->posts()) {
            for (auto& event : post.events()) events.push_back(std::move(event));
        }
        return events;
    }
};

TEST_F(IdentityCapTest, AnInstanceStartsWithTheProfileThatTheOthersHold) {
    auto profile = std::make_shared<service::oru::Profile>();
    profile->account_type = "type1";
    profile->userId = "u-7";
    host.setProfile(profile);
    startOnline();

    instance->submitEvent(R"({"event.type":"click"})", false, true, 0, "{}");
    ASSERT_TRUE(test::waitUntil([&] { return !postedEvents().empty(); }));
    EXPECT_NE(postedEvents().front().find(R"("event.user_guid":"u-7")"), std::string::npos) << postedEvents().front();
}

TEST_F(IdentityCapTest, ATokenChangeHoldsTheAuthQueueBackBeforeItReturns) {
    startOnline();
    instance->lowerAuthState();
    EXPECT_EQ(authState(), "SaveOnly");
    EXPECT_EQ(test::loggedState(log, "main.anon_events"), "On");

    // Built after the change: stored, not posted.
    instance->submitEvent(R"({"event.type":"held"})", false, true, 0, "{}");
    instance.reset();
    const auto stored = test::storedEvents(getQueueFolder(home.instanceFolder("0"), PipelineKind::auth, false));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored.front().find("held"), std::string::npos);
    for (const auto& event : postedEvents()) EXPECT_EQ(event.find("held"), std::string::npos);
}

TEST_F(IdentityCapTest, AGateReadBeforeATokenChangeIsNotAppliedAfterIt) {
    startOnline();
    // The next refresh reads the gate, which still answers On for the old token, and waits there.
    armed = true;
    instance->refreshState();
    ASSERT_TRUE(test::waitUntil([&] { return reading.load(); }));

    auto lowering = std::async(std::launch::async, [&] { instance->lowerAuthState(); });
    EXPECT_EQ(lowering.wait_for(200ms), std::future_status::timeout) << "the change waits for the refresh";
    release.set_value();
    lowering.wait();
    EXPECT_EQ(authState(), "SaveOnly");
}

}  // namespace
}  // namespace corvane
