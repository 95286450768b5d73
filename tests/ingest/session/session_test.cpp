/*
 * Checks how a Session starts and stops instances, in which order it takes things down, and how it
 * handles the process logger and the transfer engine. Weak pointers and destruction hooks on the
 * fakes show when an instance is really gone. A stop without a callback reports failure by
 * throwing, which errorOf turns into a number; a stop with one reports from another thread, and
 * recordStop stores the outcome. Where a lock could block a second thread, the tests wait for a
 * limited time inside a hook, so that a wrongly held lock shows up as a failed check.
 */
#include "ingest/session/session.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/logging/logger_slot.h"
#include "core/transfer/host_callbacks.h"
#include "core/transfer/transfer_engine.h"
#include "core/types/error.h"
#include "ingest/session/session_support.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Gives 0 when the call returns, the code of a system_error in the corvane category, and -1 for a
// system_error of another category, so that a foreign 14 is not taken for the Session's 14.
// Exceptions of other types pass through and fail the test.
int errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        return e.code().category() == corvaneErrorCategory() ? e.code().value() : -1;
    }
    return 0;
}

// Passed as the context of an asynchronous stop, so it has to live until the callback has run. The
// tests wait for called before they read the other fields.
struct StopResult {
    std::atomic<bool> called{false};
    IngestInstance* instance = nullptr;
    int code = -1;
    std::thread::id thread;
};

void recordStop(IngestInstance* instance, int code, void* context) {
    auto* result = static_cast<StopResult*>(context);
    result->instance = instance;
    result->code = code;
    result->thread = std::this_thread::get_id();
    // Stored last: a thread that sees called as true also sees the three plain fields written
    // before it.
    result->called = true;
}

TEST(Session, StartReturnsTheInstanceOfItsGuid) {
    test::SessionFixture fixture;
    const auto first = fixture.start("guid", R"({"a":"1"})");
    // The attributes of a second start are ignored while the GUID is running: the same instance
    // comes back and keeps a as 1. Three starts therefore build two fakes.
    const auto again = fixture.start("guid", R"({"a":"2"})");
    const auto other = fixture.start("GUID");
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other) << "GUIDs are compared with their letter case";
    EXPECT_EQ(fixture.built().size(), 2u);
    EXPECT_EQ(first->commonAttributesJson, R"({"a":"1"})");
    EXPECT_TRUE(fixture.session().isInstanceRegistered(first.get()));
}

TEST(Session, FailedConstructionRegistersNothingAndFreesTheGate) {
    test::SessionFixture fixture;
    Session::setIngestInstanceFactory(
        [](std::string, std::string, Session::ErrorCallback) -> std::shared_ptr<IngestInstance> {
            throw makeError(CorvaneError::cache_lock_error);
        });
    IngestInstance* handle = nullptr;
    // The factory's exception comes out of startIngest with its code, 16 for cache_lock_error, and
    // the handle is left null.
    EXPECT_EQ(errorOf([&] { fixture.session().startIngest("guid", "{}", nullptr, &handle); }), 16);
    EXPECT_EQ(handle, nullptr);
    // This factory does not add to the fixture's list, so the test calls startIngest itself;
    // fixture.start would not find the fake and would return null.
    Session::setIngestInstanceFactory([](std::string guid, std::string json, Session::ErrorCallback callback) {
        return std::make_shared<test::FakeInstance>(guid, json, callback);
    });
    // The same GUID is used again on purpose: a leftover entry for it or a gate still held would
    // keep this start from giving a handle.
    fixture.session().startIngest("guid", "{}", nullptr, &handle);
    EXPECT_NE(handle, nullptr);
}

TEST(Session, SynchronousStopDestroysTheInstanceAndRefusesItsHandleAfterwards) {
    test::SessionFixture fixture;
    // With just a weak pointer here, the Session holds the last strong reference. The test uses
    // the raw handle afterwards as a value to look up and does not dereference it.
    std::weak_ptr<test::FakeInstance> weak = fixture.start("guid");
    IngestInstance* handle = weak.lock().get();

    fixture.session().stopIngest(handle, nullptr, nullptr);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(fixture.session().isInstanceRegistered(handle));
    EXPECT_EQ(errorOf([&] { fixture.session().stopIngest(handle, nullptr, nullptr); }), 14);
    EXPECT_FALSE(fixture.log().find("Begin stop task").empty());
    const auto refused = fixture.log().find("exception ");
    // Two stops were made but one line is expected, because the successful stop logs no exception.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].module, "session");
    EXPECT_TRUE(refused[0].message.ends_with("corvane_error:14 unknown")) << refused[0].message;
}

TEST(Session, AsynchronousStopCallsBackOnTheSessionEngine) {
    test::SessionFixture fixture;
    std::weak_ptr<test::FakeInstance> weak = fixture.start("guid");
    IngestInstance* handle = weak.lock().get();

    StopResult stopped;
    fixture.session().stopIngest(handle, recordStop, &stopped);
    ASSERT_TRUE(test::waitUntil([&] { return stopped.called.load(); }));
    EXPECT_EQ(stopped.code, 0);
    EXPECT_EQ(stopped.instance, handle);
    EXPECT_NE(stopped.thread, std::this_thread::get_id());
    // Checked without another wait, so the instance has to be destroyed before the callback is
    // made.
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(fixture.log().find("Begin invoke stop completion callback").empty());

    // With a callback given, an unknown handle is not reported by throwing: the code 14 arrives
    // through the callback, together with the handle as it was passed.
    StopResult again;
    fixture.session().stopIngest(handle, recordStop, &again);
    ASSERT_TRUE(test::waitUntil([&] { return again.called.load(); }));
    EXPECT_EQ(again.code, 14);
    EXPECT_EQ(again.instance, handle);
}

TEST(Session, StopFailuresOfOtherKindsReachTheCallbackAsOne) {
    // The Session asks ownThread during a stop, which gives the test a place to throw from. The
    // io_error and the runtime_error both arrive as 1, so a foreign error number is not passed on;
    // the third row shows that a hook answering false lets the stop succeed.
    const struct {
        std::function<bool()> ownThread;
        int code;
    } cases[] = {
        {[]() -> bool { throw std::system_error(std::make_error_code(std::errc::io_error)); }, 1},
        {[]() -> bool { throw std::runtime_error("broken"); }, 1},
        {[] { return false; }, 0},
    };
    for (const auto& [ownThread, code] : cases) {
        test::SessionFixture fixture;
        const auto instance = fixture.start("guid");
        instance->ownThread = ownThread;
        StopResult stopped;
        fixture.session().stopIngest(instance.get(), recordStop, &stopped);
        ASSERT_TRUE(test::waitUntil([&] { return stopped.called.load(); }));
        EXPECT_EQ(stopped.code, code);
    }
}

TEST(Session, InstanceCannotStopItselfFromItsOwnTask) {
    test::SessionFixture fixture;
    const auto instance = fixture.start("guid");
    instance->ownThread = [] { return true; };
    // An instance that waited for its own running task to end would wait for itself, so the stop
    // is refused with 18 and the instance stays registered.
    EXPECT_EQ(errorOf([&] { fixture.session().stopIngest(instance.get(), nullptr, nullptr); }), 18);
    EXPECT_TRUE(fixture.session().isInstanceRegistered(instance.get()));
}

// A stopping instance waits for its own tasks, and a host callback inside one of them may call an export that
// enters the gate: the instance must be destroyed after the gate is released.
TEST(Session, StoppedInstanceIsDestroyedOutsideTheGate) {
    test::SessionFixture fixture;
    auto instance = fixture.start("guid");
    IngestInstance* handle = instance.get();
    // Starts as true, so the last check passes only if the reader got in and found the instance
    // unregistered.
    std::atomic<bool> sawRegistered{true};
    // Lives outside the hook because a future from std::async blocks in its destructor until the
    // task ends. Inside the hook, that would turn a held gate into a hang.
    std::future<void> callback;
    std::future_status waited = std::future_status::timeout;
    // Runs in the fake's destructor and enters the gate from a second thread. If the stop still
    // held the gate, the wait would end after 10 seconds, the destructor would go on, and the test
    // would fail on the recorded status.
    instance->onDestroy = [&] {
        callback = std::async(std::launch::async, [&] {
            auto reader = fixture.session().enterAsReader();
            sawRegistered = fixture.session().isInstanceRegistered(handle);
        });
        waited = callback.wait_for(10s);
    };
    // Drops the test's reference so that the stop below is what destroys the instance.
    instance.reset();
    fixture.session().stopIngest(handle, nullptr, nullptr);
    callback.wait();
    EXPECT_EQ(waited, std::future_status::ready) << "the stop held the gate while destroying";
    EXPECT_FALSE(sawRegistered);
}

// The host stops an instance and starts its configuration again from inside a call that the Session's engine
// makes on the first instance, which holds the last reference to the stopped one: the new instance, which had to
// take another folder, hears of the old one's once that one is gone.
TEST(Session, AnInstanceStoppedInsideAFirstInstanceNoticeHandsItsFolderOn) {
    using Restart = std::function<void()>;
    // Each row pairs a call on the Session with the fake's hook that this call sets off, so the
    // same restart runs inside both kinds of notice.
    const struct {
        const char* through;
        void (*notify)(Session&);
        void (*hook)(test::FakeInstance&, Restart);
    } cases[] = {
        {"error callback", [](Session& session) { session.reportError(5); },
         [](test::FakeInstance& instance, Restart restart) { instance.onReportError = [restart](int) { restart(); }; }},
        {"meta event", [](Session& session) { session.onMetaEvent({R"({"result":"ORU"})"}); },
         [](test::FakeInstance& instance, Restart restart) { instance.onMetaEvent = std::move(restart); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.through);
        test::SessionFixture fixture;
        std::weak_ptr<test::FakeInstance> stopped = fixture.start("guid");
        IngestInstance* const handle = stopped.lock().get();
        std::shared_ptr<test::FakeInstance> restarted;
        std::atomic<bool> restartedInside{false};
        c.hook(*stopped.lock(), [&] {
            fixture.session().stopIngest(handle, nullptr, nullptr);
            restarted = fixture.start("guid");
            // Set after restarted has been assigned, so the test thread can use that pointer once
            // it sees the flag.
            restartedInside = true;
        });
        c.notify(fixture.session());
        ASSERT_TRUE(test::waitUntil([&] { return restartedInside.load(); }));
        EXPECT_TRUE(test::waitUntil([&] { return stopped.expired(); }));
        EXPECT_TRUE(test::waitUntil([&] { return restarted->foldersReleased == 1; }))
            << "the stopped instance's folder waits for the next rescan";
    }
}

// A stopped instance whose remaining work waits (a flush on stop that a slow host answers late) holds back only
// its own stop's callback: another instance's stop, the error callback, the state refreshes and the profile
// fan-out go ahead meanwhile.
TEST(Session, AStopsRemainingWorkHoldsBackNoOtherWork) {
    test::SessionFixture fixture;
    std::promise<void> hostAnswers;
    std::shared_future<void> answered = hostAnswers.get_future().share();
    IngestInstance* slow = nullptr;
    {
        // The inner block drops the test's reference and keeps the bare handle. Otherwise the stop
        // would not run the destructor and the slow hook would not be reached.
        const auto instance = fixture.start("slow");
        instance->onDestroy = [answered] { answered.wait(); };
        slow = instance.get();
    }
    const auto other = fixture.start("other");
    const auto kept = fixture.start("kept");
    StopResult slowStopped;
    fixture.session().stopIngest(slow, recordStop, &slowStopped);

    StopResult otherStopped;
    fixture.session().stopIngest(other.get(), recordStop, &otherStopped);
    EXPECT_TRUE(test::waitUntil([&] { return otherStopped.called.load(); })) << "another instance's stop waited";
    // An error report goes to one instance, so it reaches kept just because the two stopped ones
    // no longer count. The refresh and the profile go through the other two paths being tested.
    fixture.session().reportError(19);
    fixture.session().online();
    fixture.session().onProfile(std::make_shared<service::oru::Profile>());
    EXPECT_TRUE(test::waitUntil([&] {
        return !kept->errors().empty() && kept->refreshes > 0 && !kept->profiles().empty();
    })) << "the fan-outs waited";
    EXPECT_FALSE(slowStopped.called) << "the stop called back before its instance had gone";

    // Lets the slow destructor finish. Its stop then reports 0, from a thread other than the
    // test's.
    hostAnswers.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return slowStopped.called.load(); }));
    EXPECT_EQ(slowStopped.code, 0);
    EXPECT_NE(slowStopped.thread, std::this_thread::get_id());
}

TEST(Session, DestructionStopsInstancesBeforeTheConfigurationsTheyRead) {
    test::SessionFixture fixture;
    fixture.session().setConfig("guid", "setup.ingest.project", "kept");
    auto instance = fixture.start("guid");
    std::string projectAtStop;
    // Taken beforehand because the fixture's accessor goes through a unique_ptr, which reset
    // empties before it destroys the Session.
    Session& session = fixture.session();
    // Reads the configuration from the fake's destructor while the Session is being taken down. It
    // gets "kept" only if the configurations are still there when the instances go.
    instance->onDestroy = [&] { projectAtStop = session.getIngestConfig("guid").setup.ingest.project; };
    std::weak_ptr<test::FakeInstance> weak = instance;
    instance.reset();

    fixture.destroySession();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(projectAtStop, "kept");
}

TEST(Session, ConstructionKeepsAnInstalledLoggerAndLeavesTheMonitorStopped) {
    {
        test::SessionFixture fixture;
        const std::string guid = fixture.session().getSessionGuid();
        // The hyphenated form of a GUID has 32 digits and 4 hyphens, which makes 36 characters.
        EXPECT_EQ(guid.size(), 36u);
        const auto init = fixture.log().find("initialize session: sdk-version=1.36.0+20230314 session-guid=" + guid);
        ASSERT_EQ(init.size(), 1u);
        EXPECT_EQ(init[0].module, "session");
        // Construction alone does not start the monitor; its state stays at SaveOnly until online
        // is called.
        EXPECT_EQ(fixture.monitor().starts, 0);
        EXPECT_EQ(fixture.session().getMonitorState(), PipelineState::SaveOnly);

        fixture.destroySession();
        EXPECT_EQ(getLogger(), nullptr) << "the Session removes the process logger at its end";
        const auto messages = fixture.log().messages();
        const auto provider = std::find(messages.begin(), messages.end(), "In ~SessionConfigProvider");
        const auto stop = std::find(messages.begin(), messages.end(), "stop logger");
        EXPECT_NE(provider, messages.end());
        // The provider's destructor has to write its line before the logger is stopped. Both
        // iterators point into the same list, so the smaller one is the earlier message.
        EXPECT_LT(provider, stop);
    }
}

TEST(Session, WithoutAHostLoggerTheSessionInstallsItsOwn) {
    test::TempDir home;
    // The Session's own logger may write files, so the cache and temporary folders are moved into
    // a folder that outlives the Session.
    test::ScopedEnv cache("XDG_CACHE_HOME", home.path().string());
    test::ScopedEnv tmp("TMP", home.path().string());
    test::ScopedEnv temp("TEMP", home.path().string());
    // Takes out the logger that is installed now and puts it back at the end, since it belongs to
    // the whole process. SessionFixture is not used here because it brings a logger of its own.
    const auto previous = exchangeLogger(nullptr);
    {
        Session session(std::make_unique<test::FakeMonitor>(), std::make_unique<test::FakeIdentity>());
        EXPECT_NE(getLogger(), nullptr);
    }
    EXPECT_EQ(getLogger(), nullptr);
    exchangeLogger(previous);
}

// Sends nothing and remembers whether it is switched on. The duringOffline hook runs inside
// setOffline after the flag is cleared, so a test can act while the Session is still waiting for
// that call. The stored error handler lets a test raise a transport error itself.
class FakeTransfer final : public transfer::TransferEngine {
public:
    std::error_code send(http::Method, std::string, std::shared_ptr<transfer::TransferResponder>,
                         std::uint32_t*) override {
        return {};
    }
    std::error_code cancel(std::uint32_t) override { return {}; }
    void setOnline() override { online = true; }
    void setOffline() override {
        online = false;
        if (duringOffline) duringOffline();
    }
    void setErrorHandler(ErrorHandler handler) override { errorHandler = std::move(handler); }

    std::atomic<bool> online{false};
    std::function<void()> duringOffline;
    ErrorHandler errorHandler;
};

// Installs a factory that hands out the same FakeTransfer whatever number it receives, so a test
// can compare the Session's engine with engine_. The tests choose the newSession callback
// themselves.
class SessionTransfer : public ::testing::Test {
protected:
    SessionTransfer() {
        transfer::setTransferEngineFactory([this](std::uint64_t) { return engine_; });
    }
    ~SessionTransfer() override {
        // The factory captures this and is set for the whole process, so it has to be cleared
        // before this object goes. The Session of a test is local to its body and has ended by
        // now.
        transfer::setTransferEngineFactory({});
        transfer::hostCallbacks().newSession = nullptr;
    }

    static void installNewSession(transfer::NewSessionCallback callback) {
        transfer::hostCallbacks().newSession = callback;
    }

    std::shared_ptr<FakeTransfer> engine_ = std::make_shared<FakeTransfer>();
};

TEST_F(SessionTransfer, EngineIsCreatedOnFirstUseAndNotKeptWhenCreationFails) {
    test::SessionFixture fixture;
    // A missing callback gives 7, and one that returns 0 gives 8. Neither failure is remembered:
    // the next call tries again and succeeds once the callback returns 42.
    installNewSession(nullptr);
    EXPECT_EQ(errorOf([&] { fixture.session().getTransferEngine(); }), 7);
    installNewSession([]() -> std::uint64_t { return 0; });
    EXPECT_EQ(errorOf([&] { fixture.session().getTransferEngine(); }), 8);

    installNewSession([]() -> std::uint64_t { return 42; });
    // Called before an engine exists, so the Session has to remember the choice and apply it when
    // the engine is created.
    fixture.session().online();
    EXPECT_EQ(fixture.session().getTransferEngine(), engine_);
    EXPECT_TRUE(engine_->online) << "a new engine follows the host's online choice";
    EXPECT_EQ(fixture.session().getTransferEngine(), engine_);
    ASSERT_TRUE(engine_->errorHandler);

    // The count may already be above zero after online, so the check looks for a rise.
    const int checks = fixture.monitor().checks;
    engine_->errorHandler(std::error_code(6, corvaneHttpErrorCategory()), "failed");
    EXPECT_TRUE(test::waitUntil([&] { return fixture.monitor().checks > checks; }))
        << "a transport error makes the monitor check again";
}

// A refresh on another thread that finds the Session online sends at once; a request refused as offline then
// waits a whole retry interval.
TEST_F(SessionTransfer, OnlineSwitchesTheEngineOnBeforeTheSessionSaysSo) {
    test::SessionFixture fixture;
    installNewSession([]() -> std::uint64_t { return 42; });
    // Creates the engine before the Session goes online, so that online has an engine to switch
    // on.
    fixture.session().getTransferEngine();
    bool onlineWithEngineOff = false;
    // The monitor is started from within online, so this hook sees the state halfway through. It
    // looks for the one forbidden combination: the Session says On while the engine is still off.
    fixture.monitor().onStart = [&] {
        onlineWithEngineOff = fixture.session().getNetworkState() == PipelineState::On && !engine_->online;
    };
    fixture.session().online();
    // Proves that the hook ran; otherwise onlineWithEngineOff would stay false without having
    // tested anything.
    EXPECT_EQ(fixture.monitor().starts, 1);
    EXPECT_FALSE(onlineWithEngineOff);
    EXPECT_TRUE(engine_->online);
}

TEST_F(SessionTransfer, OfflineWaitsForSendsWithoutTheStateMutex) {
    test::SessionFixture fixture;
    installNewSession([]() -> std::uint64_t { return 42; });
    fixture.session().online();
    fixture.session().getTransferEngine();
    // A send still inside the host may complete into code that reads the Session's shared values.
    std::future<std::string> read;
    bool readDuringWait = false;
    // While setOffline has not returned, another thread asks for the session GUID. If offline held
    // the mutex guarding that value, the wait would run out after 10 seconds and readDuringWait
    // would stay false.
    engine_->duringOffline = [&] {
        read = std::async(std::launch::async, [&] { return fixture.session().getSessionGuid(); });
        readDuringWait = read.wait_for(10s) == std::future_status::ready;
    };
    fixture.session().offline();
    // The Session's destruction takes the engine offline once more.
    engine_->duringOffline = nullptr;
    // offline has returned by now, so the read can end even if it was blocked during the wait.
    read.wait();
    EXPECT_FALSE(engine_->online);
    EXPECT_TRUE(readDuringWait);
}

}  // namespace
}  // namespace corvane
