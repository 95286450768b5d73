/*
 * Drives a Session that has two fake instances registered and checks what it passes on to them:
 * state refreshes, profiles, the session GUID, meta events and error reports. The fakes record the
 * calls; a test reads the records after polling with waitUntil, after drain, or straight away
 * where the call must hand its value on before it returns. Which of the two counts as the first
 * instance is found out with a probing meta event, not assumed. The last tests call back into the
 * Session from inside an error callback.
 */
#include "ingest/session/session.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "core/network/online_flag.h"
#include "core/types/error.h"
#include "ingest/session/session_support.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class SessionState : public ::testing::Test {
protected:
    SessionState() : first_(fixture_.start("first")), second_(fixture_.start("second")) {}

    Session& session() { return fixture_.session(); }

    // Whether `change` makes every instance refresh its states.
    bool refreshesEveryInstance(const std::function<void()>& change) {
        // The counters keep growing through a test, so the check compares with a snapshot taken
        // just before the change instead of a fixed total.
        const int before1 = first_->refreshes;
        const int before2 = second_->refreshes;
        change();
        return test::waitUntil([&] { return first_->refreshes > before1 && second_->refreshes > before2; });
    }

    // The instance that the Session treats as the first one, and the other.
    std::pair<test::FakeInstance*, test::FakeInstance*> firstAndOther() {
        // The probe stays in the chosen instance's record, so a meta event sent later by the test
        // is found at index 1.
        session().onMetaEvent(MetaEvent{"{}"});
        fixture_.drain();
        return first_->metaEvents().empty() ? std::pair{second_.get(), first_.get()}
                                            : std::pair{first_.get(), second_.get()};
    }

    // Declared before the two pointers because the constructor starts both instances through it,
    // and members are initialised in this order. At the end the pointers go first, then the
    // Session.
    test::SessionFixture fixture_;
    std::shared_ptr<test::FakeInstance> first_;
    std::shared_ptr<test::FakeInstance> second_;
};

TEST_F(SessionState, StateChangesRefreshEveryInstance) {
    EXPECT_TRUE(refreshesEveryInstance([&] { session().online(); }));
    EXPECT_EQ(session().getNetworkState(), PipelineState::On);
    EXPECT_EQ(fixture_.monitor().starts, 1) << "online starts the network monitor";
    EXPECT_EQ(session().getMonitorState(), PipelineState::On);

    EXPECT_TRUE(refreshesEveryInstance([&] { session().offline(); }));
    EXPECT_EQ(session().getNetworkState(), PipelineState::SaveOnly);

    EXPECT_TRUE(refreshesEveryInstance([&] { session().setAccessToken("token"); }));
    EXPECT_TRUE(refreshesEveryInstance([&] { session().onIdentityChanged(); }));
    // Here the monitor is driven directly, so the Session has to be listening to it for the
    // refreshes to come.
    EXPECT_TRUE(refreshesEveryInstance([&] { fixture_.monitor().updateNetworkState(NetworkState::offline); }));
}

TEST_F(SessionState, NetworkChangeSetsTheProcessOnlineFlag) {
    // The flag belongs to the process, so both directions are tried: whatever value it had before,
    // one of the two calls has to change it.
    session().onNetworkStateChange(NetworkState::online);
    bool online = false;
    isOnline(online);
    EXPECT_TRUE(online);
    session().onNetworkStateChange(NetworkState::offline);
    isOnline(online);
    EXPECT_FALSE(online);
    const auto lines = fixture_.log().find("network is offline");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().module, "session");
}

TEST_F(SessionState, AccessTokenDropsTheProfileOfEveryInstanceBeforeTheRefresh) {
    session().onProfile(std::make_shared<service::oru::Profile>());
    ASSERT_TRUE(refreshesEveryInstance([&] { session().setAccessToken(""); }));
    for (const auto* instance : {first_.get(), second_.get()}) {
        const auto profiles = instance->profiles();
        // Index 0 is the profile given to onProfile, index 1 the null that follows the token
        // change; FakeIdentity passes null to its profile callback even for an empty token.
        // Nothing is waited for after the refresh, so the null has to arrive before it.
        ASSERT_EQ(profiles.size(), 2u);
        EXPECT_NE(profiles[0], nullptr);
        EXPECT_EQ(profiles[1], nullptr);
    }
}

TEST_F(SessionState, SessionGuidAndZorProfileReachEveryInstanceBeforeReturning) {
    session().setSession("host-guid");
    EXPECT_EQ(session().getSessionGuid(), "host-guid");
    EXPECT_EQ(first_->sessionGuid(), "host-guid");
    EXPECT_EQ(second_->sessionGuid(), "host-guid");

    session().setZorProfile(R"({"name":"x","age":3})");
    // The age member is a number and does not appear here: it is left out of the map, not turned
    // into text, and does not make the call fail.
    const std::unordered_map<std::string, std::string> expected{{"name", "x"}};
    EXPECT_EQ(session().getZorProfile(), expected);
    EXPECT_EQ(first_->zorProfile(), expected);
    EXPECT_EQ(second_->zorProfile(), expected);

    // An empty text, an array and a bare string are refused, since the profile has to be a JSON
    // object. The checks after the loop show that a refused call leaves the earlier profile in
    // place.
    for (const char* refused : {"", "[1]", "\"text\""}) {
        try {
            session().setZorProfile(refused);
            ADD_FAILURE() << refused;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(CorvaneError::invalid_json)) << refused;
        }
    }
    EXPECT_EQ(session().getZorProfile(), expected);
    EXPECT_EQ(first_->zorProfile(), expected);
}

TEST_F(SessionState, ReportsAndEventsReachOnlyTheFirstInstance) {
    const auto [first, other] = firstAndOther();
    session().reportError(5);
    session().onLogCleanup("Expire", 3, 4096);
    // Without this drain the empty checks on the other instance could pass merely because nothing
    // had run yet.
    fixture_.drain();

    EXPECT_EQ(first->errors(), std::vector<int>{5});
    EXPECT_TRUE(other->errors().empty());
    const auto events = first->metaEvents();
    // The probe from firstAndOther is event 0 and the cleanup event 1. The count 3 and the value
    // 4096 arrive as JSON strings.
    ASSERT_EQ(events.size(), 2u);
    for (const char* member : {R"("event.error_type":"log")", R"("event.error_code":"Expire")", R"("event.count":"3")",
                               R"("event.value":"4096")"}) {
        EXPECT_NE(events[1].find(member), std::string::npos) << member << " in " << events[1];
    }
    EXPECT_TRUE(other->metaEvents().empty());
}

TEST_F(SessionState, ReportsWithoutInstancesAreDropped) {
    session().stopIngest(first_.get(), nullptr, nullptr);
    session().stopIngest(second_.get(), nullptr, nullptr);
    session().reportError(19);
    session().onMetaEvent(MetaEvent{"{}"});
    // Both reports are worked through before the new instance starts, so a record in it could come
    // only from something the Session had kept back.
    fixture_.drain();
    const auto later = fixture_.start("later");
    fixture_.drain();
    EXPECT_TRUE(later->errors().empty());
    EXPECT_TRUE(later->metaEvents().empty());
}

// The host's error callback may start or stop instances, or submit while another thread waits to start one: it
// runs without the gate held.
TEST_F(SessionState, ErrorCallbackRunsOutsideTheGate) {
    test::FakeInstance* first = firstAndOther().first;
    std::promise<std::shared_ptr<test::FakeInstance>> started;
    first->onReportError = [&](int) { started.set_value(fixture_.start("from-callback")); };
    session().reportError(21);
    // The future may be taken after the callback has run, because the promise keeps the value.
    auto result = started.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_NE(result.get(), nullptr);
}

TEST_F(SessionState, ErrorCallbackMayStopItsOwnInstance) {
    test::FakeInstance* first = firstAndOther().first;
    std::weak_ptr<test::FakeInstance> weak = first == first_.get() ? first_ : second_;
    // Stays at -1 until the callback has run, so one wait covers both success, 0, and an error
    // code.
    std::atomic<int> result{-1};
    first->onReportError = [&, handle = static_cast<IngestInstance*>(first)](int) {
        try {
            session().stopIngest(handle, nullptr, nullptr);
            result = 0;
        } catch (const std::system_error& e) {
            result = e.code().value();
        }
    };
    // The test gives up its own references, so that the stop made inside the callback can really
    // lead to the destruction that weak watches for.
    first_.reset();
    second_.reset();
    session().reportError(5);
    ASSERT_TRUE(test::waitUntil([&] { return result != -1; }));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(test::waitUntil([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace corvane
