#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/filesystem/file.h"
#include "core/filesystem/locked_path.h"
#include "core/http/http_error.h"
#include "core/types/error.h"
#include "ingest/instance/ingest_instance_impl.h"
#include "ingest/instance/instance_folders.h"
#include "instance_fixture.h"

namespace corvane {
namespace {

using debug::Action;
using debug::Reason;

std::error_code httpStatus(int status) {
    return {status, http::httpErrorCategory()};
}

std::error_code errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

using test::InstanceTest;

TEST_F(InstanceTest, EachInstanceLocksAFolderOfItsOwnAndStoresItsLifecycleInMeta) {
    start();
    // A second instance of the configuration, as another process would start it.
    auto other = std::make_unique<IngestInstanceImpl>(host, home.configGuid(), "{}", nullptr);
    EXPECT_EQ(instance->storageName(), "0");
    EXPECT_EQ(other->storageName(), "1");
    EXPECT_TRUE(LockedPath(home.instanceFolder("1")).isBusy());
    other.reset();

    const auto meta = storedAfterStop(PipelineKind::meta);
    ASSERT_EQ(meta.size(), 3u);
    EXPECT_NE(meta[0].find("\"event.subtype\":\"init\""), std::string::npos) << meta[0];
    EXPECT_NE(meta[0].find(home.configGuid()), std::string::npos) << meta[0];
    // The last heartbeat comes before the exit event.
    EXPECT_NE(meta[1].find("\"event.type\":\"heartbeat\""), std::string::npos) << meta[1];
    EXPECT_NE(meta[2].find("\"event.subtype\":\"exit\""), std::string::npos) << meta[2];
    EXPECT_FALSE(LockedPath(home.instanceFolder("0")).isBusy());
}

TEST_F(InstanceTest, AConstructionThatFailsLeavesItsFolderFree) {
    const struct {
        const char* attributes;
        bool monitorFails;
        std::error_code expected;
    } cases[] = {
        {"[1]", false, CorvaneError::invalid_json},
        {"", false, CorvaneError::invalid_json},
        // Fails late, once the engines run: the consent refusal asks for the network state.
        {"{}", true, CorvaneError::unknown},
    };
    host.configure([](test::Config& config) { config.setup.ingest.consent = Consent::denied; });
    for (const auto& c : cases) {
        host.setMonitorFails(c.monitorFails);
        EXPECT_EQ(errorOf([&] { start(c.attributes); }), c.expected) << c.attributes;
        EXPECT_EQ(instance, nullptr);
        LockedPath folder(home.instanceFolder("0"));
        EXPECT_TRUE(folder.isLocked()) << c.attributes;
    }
}

TEST_F(InstanceTest, AHostInstancePublishesItsAttributesOverTheSessionsAndAComponentNone) {
    host.setAttributes({{"shared", "session"}, {"session.only", "s"}});
    host.configure([](test::Config& config) { config.setup.ingest.sourceType = SourceType::host; });
    start(R"({"shared":"start","start.only":"t","number":1})");
    const test::FakeInstanceHost::StringMap published = {
        {"shared", "start"}, {"start.only", "t"}, {"session.only", "s"}};
    EXPECT_EQ(host.getAttributes(), published);
    instance.reset();

    host.configure([](test::Config& config) { config.setup.ingest.sourceType = SourceType::component; });
    start(R"({"shared":"component"})");
    instance->addCommonAttribute("added", "later");
    EXPECT_EQ(host.getAttributes(), published);
}

TEST_F(InstanceTest, StatesFollowTheOnlineChoiceTheNetworkAndTheIdentityGate) {
    using S = PipelineState;
    const struct {
        S network, monitor, gate;
        const char* general;
        const char* auth;
    } cases[] = {
        {S::On, S::On, S::On, "On", "On"},
        {S::On, S::On, S::SaveOnly, "On", "SaveOnly"},
        {S::On, S::On, S::Off, "On", "Off"},
        {S::SaveOnly, S::On, S::On, "SaveOnly", "SaveOnly"},
        {S::On, S::SaveOnly, S::On, "SaveOnly", "SaveOnly"},
        {S::SaveOnly, S::On, S::Off, "SaveOnly", "Off"},
    };
    start();
    for (const auto& c : cases) {
        host.setStates(c.network, c.monitor, c.gate);
        instance->refreshState();
        EXPECT_TRUE(statesBecome(c.general, c.auth)) << c.general << " " << c.auth;
    }
    // The live instance never sends its invalid queues.
    EXPECT_EQ(state(PipelineKind::auth_invalid), "SaveOnly");
    EXPECT_EQ(state(PipelineKind::anon_invalid), "SaveOnly");
}

TEST_F(InstanceTest, WithoutConsentTheAuthQueueIsOffFromTheStartAndErrorsOrTheStopNeverRaiseIt) {
    host.configure([](test::Config& config) { config.setup.ingest.consent = Consent::denied; });
    start();
    EXPECT_EQ(state(PipelineKind::auth), "Off");
    EXPECT_EQ(errorOf([&] { instance->submitEvent(R"({"a":1})", true, true, 0, "{}"); }),
              make_error_code(CorvaneError::opt_out));
    EXPECT_EQ(count(PipelineKind::auth, Action::rejected, Reason::optOut), 1u);

    host.setStates(PipelineState::On, PipelineState::On, PipelineState::On);
    instance->refreshState();
    ASSERT_TRUE(statesBecome("On", "Off"));
    for (int status : {501, 403}) {
        instance->handleError(httpStatus(status));
        EXPECT_TRUE(statesBecome("SaveOnly", "Off")) << status;
        instance->refreshState();
        EXPECT_TRUE(statesBecome("On", "Off")) << status;
    }
    const auto auth = storedAfterStop(PipelineKind::auth);
    EXPECT_TRUE(auth.empty());
    EXPECT_EQ(log.find("Change state: name=main.auth_events.0.v1." + home.configGuid() + " state=SaveOnly").size(), 0u);
}

TEST_F(InstanceTest, AServerErrorPausesSendingAndAForbiddenOneStopsItUntilTheNextRefresh) {
    host.configure([](test::Config& config) { config.reserved.event.pauseInterval = 50; });
    start();
    goOnline();

    // A client error changes no state.
    instance->handleError(httpStatus(400));
    instance->handleError(httpStatus(501));
    EXPECT_TRUE(statesBecome("SaveOnly", "SaveOnly"));
    // The pause ends by itself.
    EXPECT_TRUE(statesBecome("On", "On"));

    host.configure([](test::Config& config) { config.reserved.event.pauseInterval = 10; });
    instance->handleError(httpStatus(403));
    EXPECT_TRUE(statesBecome("SaveOnly", "SaveOnly"));
    EXPECT_EQ(log.find("Invalid API key will stop the workers").size(), 1u);
    instance->refreshState();
    EXPECT_TRUE(statesBecome("On", "On"));
}

TEST_F(InstanceTest, AFailedBatchGoesBackToTheEndOfItsQueuesAndItsInvalidEventsToTheInvalidOnes) {
    start();
    instance->onErrorFromAuthLine(httpStatus(400), {R"({"v":1})", R"({"v":2})", R"({"v":3})"}, {"x1", "x2"});
    EXPECT_EQ(log.find("Resubmitting 3 valid events and 2 invalid events at the back of auth(_invalid) queues: "
                       "error=BadRequest")
                  .size(),
              1u);
    EXPECT_EQ(count(PipelineKind::auth_invalid, Action::saved, Reason::success), 2u);

    // A delivered batch hands back its invalid events only, and pauses nothing.
    instance->onErrorFromAnonLine({}, {}, {"y1"});
    EXPECT_EQ(log.find("Resubmitting 0 valid events and 1 invalid events at the back of anon(_invalid) queues").size(),
              1u);
    EXPECT_EQ(count(PipelineKind::anon_invalid, Action::saved, Reason::success), 1u);
    instance.reset();

    const Path folder = home.instanceFolder("0");
    const std::vector<std::string> authValid = {R"({"v":1})", R"({"v":2})", R"({"v":3})"};
    EXPECT_EQ(test::storedEvents(getAuthEventsFolder(folder, false)), authValid);
    EXPECT_EQ(test::storedEvents(getAuthInvalidEventsFolder(folder, false)), (std::vector<std::string>{"x1", "x2"}));
    EXPECT_EQ(test::storedEvents(getAnonInvalidEventsFolder(folder, false)), std::vector<std::string>{"y1"});
    int warnings = 0;
    for (const auto& event : test::storedEvents(getMetaEventsFolder(folder, false))) {
        if (event.find("\"event.subtype\":\"decrypt\"") == std::string::npos) continue;
        ++warnings;
        EXPECT_NE(event.find("\"event.count\":\"" + std::to_string(warnings == 1 ? 2 : 1) + "\""), std::string::npos)
            << event;
    }
    EXPECT_EQ(warnings, 2);
}

// The service refuses a batch of ten events; their part has room for seven of them again, and no new part can be
// made on the full disk. The batch leaves its queue all the same, so that no event is stored twice, and the three
// that found no room are counted as dropped.
TEST_F(InstanceTest, ARefusedBatchLeavesItsQueueOnceWhenOnlySomeOfItsEventsCanBeStoredAgain) {
    const auto event = [](int n) {
        return R"({"n":)" + std::to_string(n) + R"(,"p":")" + std::string(82, 'p') + "\"}";
    };
    constexpr std::uint64_t kPartSize = 17 * (96 + 4);
    {
        EventStore anon(getAnonEventsFolder(home.instanceFolder("0"), true), nullptr,
                        {"seed", kPartSize, 104857600, 31536000000});
        for (int n = 0; n < 10; ++n) anon.push(event(n));
    }
    host.configure([](test::Config& config) {
        config.reserved.filerotation.eventFileRotationSize = kPartSize;
        config.reserved.event.batchSize = 10;
    });
    transfer->setScript([](const test::Post&) { return test::Reply::withStatus(400); });
    start();
    const struct ClearFaults {
        ~ClearFaults() { setFileFaultInjector({}); }
    } clearFaults;
    setFileFaultInjector([](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
        if (operation == FileOperation::resize && path.parentPath().filename() == "anon_events") {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        return {};
    });
    goOnline();
    ASSERT_TRUE(test::waitUntil([&] { return !log.find("Resubmitting 10 valid events").empty(); }));
    EXPECT_TRUE(test::waitUntil([&] { return count(PipelineKind::anon, Action::discarded, Reason::error) == 3; },
                                std::chrono::seconds(2)));
    EXPECT_EQ(log.find("Discard valid events: count=3 ").size(), 1u);
    const auto stored = storedAfterStop(PipelineKind::anon);
    ASSERT_EQ(stored.size(), 7u);
    std::vector<std::string> expected;
    for (int n = 0; n < 7; ++n) expected.push_back(event(n));
    EXPECT_EQ(stored, expected);
}

// The service has taken the good events of a batch, whatever becomes of its invalid ones: one too big for its
// queue is dropped and counted, and one whose queue cannot be written for now waits in its own queue for another
// try. Either way the good events are posted once.
TEST_F(InstanceTest, ADeliveredBatchLeavesWhateverBecomesOfItsInvalidEvents) {
    const std::string damaged(700, 'x');
    for (const bool tooBig : {true, false}) {
        test::DataHome caseHome;
        const Path folder = caseHome.instanceFolder("0");
        {
            EventStore anon(getAnonEventsFolder(folder, true), nullptr, {"seed", 10485760, 104857600, 31536000000});
            for (const std::string& event : {std::string(R"({"n":0})"), damaged, std::string(R"({"n":1})")})
                anon.push(event);
        }
        // A file where the invalid queue's folder belongs: that queue cannot be written until it goes.
        const Path blocker = getAnonInvalidEventsFolder(folder, false);
        if (!tooBig) std::ofstream(blocker.native()) << "in the way";
        host.configure([tooBig](test::Config& config) {
            config.reserved.filerotation.invalidEventFileRotationSize = tooBig ? 600 : 10485760;
        });
        instance = std::make_unique<IngestInstanceImpl>(host, caseHome.configGuid(), "{}", nullptr);
        goOnline();
        const std::size_t postsBefore = transfer->posts().size();
        const auto postsOfGoodEvents = [&] {
            std::size_t found = 0;
            const auto posts = transfer->posts();
            for (std::size_t i = postsBefore; i < posts.size(); ++i) {
                for (const auto& event : posts[i].events()) found += event.find(R"("n":0)") != std::string::npos;
            }
            return found;
        };

        const std::error_code first = instance->flush(nullptr, nullptr);
        if (tooBig) {
            EXPECT_EQ(first, std::error_code());
            EXPECT_EQ(count(PipelineKind::anon, Action::discarded, Reason::payloadsize), 1u);
            EXPECT_EQ(log.find("Discard invalid event: reason=payloadsize name=main.anon_events.0").size(), 1u);
        } else {
            // Not everything went where it belongs, and the flush says so.
            EXPECT_TRUE(first) << first;
            std::filesystem::remove(blocker.native());
        }
        EXPECT_EQ(instance->flush(nullptr, nullptr), std::error_code()) << tooBig;
        EXPECT_EQ(postsOfGoodEvents(), 1u) << tooBig;
        instance.reset();

        EXPECT_TRUE(test::storedEvents(getAnonEventsFolder(folder, false)).empty()) << tooBig;
        const auto invalid = test::storedEvents(getAnonInvalidEventsFolder(folder, false));
        EXPECT_EQ(invalid, tooBig ? std::vector<std::string>{} : std::vector<std::string>{damaged});
    }
}

// A disk warning is stored in the meta queue, where it may start a part and purge again. Reporting that purge
// would store another warning, and so on without end; the purges of the other queues are all reported.
TEST_F(InstanceTest, DiskWarningsDoNotFeedThemselves) {
    host.configure([](test::Config& config) {
        config.reserved.security.encryptionEnabled = true;
        config.reserved.filerotation.eventFileRotationSize = 2100;
        config.reserved.filerotation.eventFolderSize = 5000;
    });
    start();
    for (int n = 0; n < 12; ++n) {
        instance->submitEvent(
            (R"({"n":)" + std::to_string(n) + R"(,"pad":")" + std::string(400, 'p') + R"("})").c_str(), true, false, 0,
            "{}");
    }
    const auto lines = [&](const std::string& a, const std::string& b = {}) {
        std::size_t found = 0;
        for (const std::string& message : log.messages()) {
            found += message.find(a) != std::string::npos && message.find(b) != std::string::npos;
        }
        return found;
    };
    EXPECT_TRUE(test::settles([&] { return lines("dropped files="); }, std::chrono::milliseconds(300),
                              std::chrono::seconds(1)));
    const std::size_t anonPurges = lines("dropped files=", "name=main.anon_events");
    EXPECT_GE(anonPurges, 2u);
    // At most one purge for each meta event stored: the start's, the anon queue's warnings, and a warning for each
    // meta purge that those caused, whose own purge goes unreported.
    EXPECT_LE(lines("dropped files=", "name=main.meta_events"), 2 * (anonPurges + 1));
    EXPECT_TRUE(test::waitUntil([&] {
        return lines("Submit event: name=main.meta_events", R"("event.error_type":"main.anon_events)") == anonPurges;
    }));
}

// Warnings of anon purges fill a small meta folder: each purge of the meta queue that they cause is reported, and
// only the purges caused by storing those reports are not.
TEST_F(InstanceTest, EveryMetaPurgeIsReportedExceptThoseCausedByReportsOfMetaPurges) {
    host.configure([](test::Config& config) {
        config.reserved.security.encryptionEnabled = true;
        config.reserved.filerotation.eventFileRotationSize = 2100;
        config.reserved.filerotation.eventFolderSize = 5000;
    });
    start();
    const auto lines = [&](const std::string& a, const std::string& b) {
        std::size_t found = 0;
        for (const std::string& message : log.messages()) {
            found += message.find(a) != std::string::npos && message.find(b) != std::string::npos;
        }
        return found;
    };
    for (int i = 0; i < 20; ++i) instance->onDiscard("main.anon_events.0.v1.guid", "Overflow", 1, 5000);
    EXPECT_TRUE(test::settles([&] { return lines("dropped files=", ""); }, std::chrono::milliseconds(300),
                              std::chrono::seconds(2)));
    const auto metaReports = [&] {
        return lines("Submit event: name=main.meta_events", R"("event.error_type":"main.meta_events)");
    };
    const auto unreported = [&] { return lines("No disk warning for a purge that a disk warning caused", ""); };
    EXPECT_TRUE(test::waitUntil(
        [&] { return metaReports() + unreported() == lines("dropped files=", "name=main.meta_events"); }));
    EXPECT_GE(lines("dropped files=", "name=main.meta_events"), 2u);
    EXPECT_GE(metaReports(), 1u);
    // A report of a meta purge starts at most one part, so at most one purge goes unreported for each.
    EXPECT_LE(unreported(), metaReports());
}

// An invalid event that its queue refuses for now goes back to its batch's queue and is handed back with every
// batch that reaches it: it is reported once it is stored, not at every refusal.
TEST_F(InstanceTest, AnInvalidEventIsReportedOnceWhenItsQueueRefusesItForAWhile) {
    const Path blocker = getAnonInvalidEventsFolder(home.instanceFolder("0"), false);
    std::filesystem::create_directories(home.instanceFolder("0").native());
    std::ofstream(blocker.native()) << "in the way";
    start();
    for (int i = 0; i < 3; ++i) {
        const auto refusals = instance->onErrorFromAnonLine({}, {}, {"y1"});
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_TRUE(refusals[0]);
    }
    std::filesystem::remove(blocker.native());
    EXPECT_EQ(instance->onErrorFromAnonLine({}, {}, {"y1"}), std::vector<std::error_code>(1));
    int warnings = 0;
    for (const auto& event : storedAfterStop(PipelineKind::meta)) {
        if (event.find("\"event.subtype\":\"decrypt\"") == std::string::npos) continue;
        ++warnings;
        EXPECT_NE(event.find("\"event.count\":\"1\""), std::string::npos) << event;
    }
    EXPECT_EQ(warnings, 1);
}

TEST_F(InstanceTest, APurgeIsCountedAtOnceAndReportedFromTheMainEngine) {
    start();
    const std::uint64_t metaSaved = count(PipelineKind::meta, Action::saved, Reason::success);
    instance->onDiscard("main.anon_events.0.v1.guid", "Expire", 4, 1000);
    instance->onDiscard("log", "Overflow", 2, 10);
    EXPECT_EQ(count(PipelineKind::anon, Action::discarded, Reason::filesize), 4u);
    EXPECT_EQ(count(PipelineKind::meta, Action::discarded, Reason::filesize), 2u);
    EXPECT_TRUE(
        test::waitUntil([&] { return count(PipelineKind::meta, Action::saved, Reason::success) == metaSaved + 2; }));

    const auto meta = storedAfterStop(PipelineKind::meta);
    ASSERT_GE(meta.size(), 3u);
    EXPECT_NE(meta[1].find("\"event.error_code\":\"Expire\",\"event.error_type\":\"main.anon_events.0.v1.guid\""),
              std::string::npos)
        << meta[1];
}

TEST_F(InstanceTest, SubmissionsAreCountedAsSavedOrRejectedWithTheirReason) {
    start();
    const struct {
        const char* json;
        std::error_code expected;
    } cases[] = {
        {R"({"event.type":"click"})", {}},
        {"[1]", CorvaneError::invalid_json},
        {"", CorvaneError::invalid_json},
        {R"({"event.type":"Not Lower"})", CorvaneError::invalid_event_format},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { instance->submitEvent(c.json, true, false, 1, "{}"); }), c.expected) << c.json;
    }
    EXPECT_EQ(count(PipelineKind::anon, Action::saved, Reason::success), 1u);
    EXPECT_EQ(count(PipelineKind::anon, Action::rejected, Reason::validation), 3u);
    EXPECT_EQ(log.find("submit batch=1 kind=anon validate=1 json={\"event.type\":\"click\"}").size(), 1u);

    // Not batched while On: posted at once, and still counted as saved.
    goOnline();
    const std::size_t posts = transfer->posts().size();
    instance->submitEvent(R"({"direct":1})", false, false, 0, "{}");
    EXPECT_TRUE(transfer->waitForPosts(posts + 1));
    EXPECT_EQ(count(PipelineKind::anon, Action::saved, Reason::success), 2u);
}

TEST_F(InstanceTest, AFlushReportsTheLastFailingQueueAndRunsItsCallbackOnTheInstancesOwnThread) {
    start();
    instance->submitEvent(R"({"a":1})", true, true, 0, "{}");
    // Auth holds an event and may not send it.
    host.setStates(PipelineState::On, PipelineState::On, PipelineState::SaveOnly);
    instance->refreshState();
    ASSERT_TRUE(statesBecome("On", "SaveOnly"));
    EXPECT_EQ(instance->flush(nullptr, nullptr), make_error_code(CorvaneError::precondition_failed));

    struct Result {
        std::atomic<int> code{-1};
        std::atomic<bool> ownThread{false};
        IngestInstance* instance = nullptr;
    } result;
    const auto callback = [](IngestInstance* flushed, int code, void* context) {
        auto* r = static_cast<Result*>(context);
        r->instance = flushed;
        r->ownThread = flushed->isOwnThread();
        r->code = code;
    };
    instance->flush(callback, &result);
    ASSERT_TRUE(test::waitUntil([&] { return result.code != -1; }));
    EXPECT_EQ(result.code, 18);
    EXPECT_EQ(result.instance, instance.get());
    EXPECT_TRUE(result.ownThread);
    EXPECT_FALSE(instance->isOwnThread());

    // Once auth may send, everything goes and the flush succeeds.
    goOnline();
    result.code = -1;
    instance->flush(callback, &result);
    ASSERT_TRUE(test::waitUntil([&] { return result.code != -1; }));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(instance->flush(nullptr, nullptr), std::error_code());
}

TEST_F(InstanceTest, AFlushOnStopSendsTheLastHeartbeatAndTheExitEventUnlessTheLibraryUnloads) {
    host.configure([](test::Config& config) { config.reserved.event.flushOnStopEnabled = true; });
    for (const bool unloading : {false, true}) {
        test::DataHome caseHome;
        host.setUnloading(unloading);
        instance = std::make_unique<IngestInstanceImpl>(host, caseHome.configGuid(), "{}", nullptr);
        goOnline();
        const std::size_t posts = transfer->posts().size();
        instance.reset();

        std::string sent;
        for (std::size_t i = posts; i < transfer->posts().size(); ++i) {
            for (const auto& event : transfer->posts()[i].events()) sent += event;
        }
        const auto meta = test::storedEvents(getMetaEventsFolder(caseHome.instanceFolder("0"), false));
        if (unloading) {
            EXPECT_EQ(sent, "");
            EXPECT_EQ(meta.size(), 3u);
        } else {
            EXPECT_NE(sent.find("\"event.subtype\":\"init\""), std::string::npos);
            EXPECT_NE(sent.find("\"event.type\":\"heartbeat\""), std::string::npos);
            EXPECT_NE(sent.find("\"event.subtype\":\"exit\""), std::string::npos);
            EXPECT_TRUE(meta.empty());
        }
    }
}

TEST_F(InstanceTest, MetaEventsThatCannotBeStoredAreCountedAndStartAndStopGoOn) {
    // Every meta event breaks this rule.
    host.configure([](test::Config& config) {
        config.reserved.validation.rules["x.required"] = {true, boost::regex(".*"), ""};
    });
    start();
    EXPECT_EQ(count(PipelineKind::meta, Action::rejected, Reason::validation), 1u);
    EXPECT_NO_THROW(instance.reset());
    // The init event, the last heartbeat and the exit event.
    EXPECT_EQ(log.find("Could not store meta event").size(), 3u);
}

TEST_F(InstanceTest, IdentityErrorsReachTheHostsErrorCallback) {
    static std::atomic<int> reported{0};
    start("{}", [](int code) { reported = code; });
    instance->reportError(19);
    EXPECT_EQ(reported, 19);
    instance.reset();

    start();
    EXPECT_NO_THROW(instance->reportError(5));
    EXPECT_EQ(log.find("Begin reportError: e=5").size(), 1u);
}

}  // namespace
}  // namespace corvane
