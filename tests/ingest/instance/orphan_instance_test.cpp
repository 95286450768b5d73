#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/filesystem/file.h"
#include "core/filesystem/locked_path.h"
#include "ingest/instance/instance_folders.h"
#include "ingest/instance/orphan_instance.h"
#include "instance_fixture.h"

namespace corvane {
namespace {

using S = PipelineState;

// An orphan instance with the live instance's callbacks recorded, over a configuration of its own.
class OrphanTest : public ::testing::Test {
protected:
    test::CaptureLogger log{LogLevel::debug};
    test::DataHome home;
    std::shared_ptr<test::FakeHost> transfer = std::make_shared<test::FakeHost>();
    test::FakeInstanceHost services{transfer};
    IngestConfigProvider provider{"guid",
                                  [](std::string) {
                                      test::Config config = test::quietConfig();
                                      // Sends whatever is stored at the next tick.
                                      config.reserved.event.batchInterval = 5;
                                      return config;
                                  },
                                  nullptr};
    std::unique_ptr<OrphanInstance> orphan;

    std::mutex mutex;
    std::vector<std::string> authHandedBack;
    std::vector<std::string> anonHandedBack;

    OrphanTest() {
        transfer->setScript([](const test::Post&) { return test::Reply::withStatus(200); });
    }
    ~OrphanTest() override {
        orphan.reset();
        setFileFaultInjector({});
    }

    void construct() {
        const auto recorder = [this](std::vector<std::string>* into) {
            return [this, into](std::error_code, const std::vector<std::string>& valid,
                                const std::vector<std::string>& invalid) {
                const std::lock_guard lock(mutex);
                into->insert(into->end(), valid.begin(), valid.end());
                into->insert(into->end(), invalid.begin(), invalid.end());
                return std::vector<std::error_code>{};
            };
        };
        orphan = std::make_unique<OrphanInstance>(
            &provider, home.configGuid(), services, nullptr,
            [](std::string event, bool) {
                event.insert(event.size() - 1, ",\"hooked\":1");
                return event;
            },
            recorder(&authHandedBack), recorder(&anonHandedBack),
            [](std::string, PipelineKind, debug::Item, debug::Action, debug::Reason, std::uint64_t) {});
    }

    // A folder that an ended instance left behind, with these events in these queues.
    void leave(const std::string& folder, const std::vector<std::pair<PipelineKind, std::string>>& events) {
        const Path base = home.makeFolder(folder);
        for (const auto& [kind, event] : events) {
            EventStore store(getQueueFolder(base, kind, false), nullptr, {"left", 10485760, 104857600, 31536000000});
            store.push(event);
        }
    }

    // Tries the lock itself, so only for a folder that the orphan does not try to claim meanwhile.
    bool claimed(const std::string& folder) const { return LockedPath(home.instanceFolder(folder)).isBusy(); }
    // Waits until the orphan has opened a pipeline in the folder.
    bool waitForClaim(const std::string& folder) const {
        const std::string name = "." + folder + ".v1." + home.configGuid();
        return test::waitUntil([&] {
            for (const auto& message : log.messages()) {
                if (message.rfind("Open pipeline: ", 0) == 0 && message.find("name=orphan.") != std::string::npos &&
                    message.find(name) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }
    bool gone(const std::string& folder) const {
        return test::waitUntil([&] { return !home.instanceFolder(folder).exists(); });
    }

    std::vector<std::string> sentEvents() const {
        std::vector<std::string> events;
        for (const auto& post : transfer->posts()) {
            for (auto& event : post.events()) events.push_back(event);
        }
        return events;
    }

    std::vector<std::string> handedBack(bool auth) {
        const std::lock_guard lock(mutex);
        return auth ? authHandedBack : anonHandedBack;
    }
};

// Folder 0's anon queue holds two parts, and the older one refuses every open, as a file that another user
// owns does. What can be sent of folder 0 is sent, and its refused part waits there while the orphan sends the
// other folders.
TEST_F(OrphanTest, APartThatNeverOpensHoldsBackNoOtherFolder) {
    const Path queue = getAnonEventsFolder(home.makeFolder("0"), true);
    std::string refused;
    {
        EventStore store(queue, nullptr, {"left", 100, 104857600, 31536000000});
        store.push(R"({"q":"refused","pad":"........................................"})");
        for (const auto& entry : std::filesystem::directory_iterator(queue.native())) {
            if (entry.path().filename() != "manifest") refused = entry.path().filename().string();
        }
        store.push(R"({"q":"0","pad":"..............................................."})");
    }
    setFileFaultInjector([refused](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
        if (operation == FileOperation::open && path.filename() == refused) {
            return std::make_error_code(std::errc::permission_denied);
        }
        return {};
    });

    construct();
    ASSERT_TRUE(waitForClaim("0"));
    leave("1", {{PipelineKind::anon, R"({"q":"1"})"}});
    leave("2", {{PipelineKind::meta, R"({"q":"2"})"}});
    orphan->setStates(S::On, S::On);
    ASSERT_TRUE(gone("1"));
    ASSERT_TRUE(gone("2"));
    ASSERT_TRUE(test::waitUntil([&] { return sentEvents().size() == 3; }));
    auto sent = sentEvents();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"({"q":"0","pad":"...............................................","hooked":1})",
                        R"({"q":"1","hooked":1})", R"({"q":"2","hooked":1})"}));
    ASSERT_TRUE(test::waitUntil([&] { return !claimed("0"); }));
    orphan.reset();
    setFileFaultInjector({});
    EXPECT_EQ(test::storedEvents(queue),
              std::vector<std::string>{R"({"q":"refused","pad":"........................................"})"});
}

// The first manifest opened while the orphan builds a claim fails once, as when the process runs out of file
// handles for a moment: that claim is given up whole, the other folders are sent all the same, and the folder is
// claimed again soon and sent too.
TEST_F(OrphanTest, AClaimThatFailsToOpenAQueueHoldsBackNoFolderAndIsMadeAgainSoon) {
    for (const std::string folder : {"0", "1", "2"})
        leave(folder, {{PipelineKind::anon, R"({"q":")" + folder + "\"}"}});
    std::atomic<int> failures{1};
    setFileFaultInjector([&failures](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
        if (operation == FileOperation::open && path.filename() == "manifest" && failures.fetch_sub(1) > 0) {
            return std::make_error_code(std::errc::too_many_files_open);
        }
        return {};
    });

    construct();
    orphan->setStates(S::On, S::On);
    for (const std::string folder : {"0", "1", "2"}) EXPECT_TRUE(gone(folder)) << folder;
    auto sent = sentEvents();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{R"({"q":"0","hooked":1})", R"({"q":"1","hooked":1})",
                                              R"({"q":"2","hooked":1})"}));
    EXPECT_LE(failures.load(), 0);
}

// The anon queue of folder 0 holds only parts that cannot be opened when it is first looked at, and then can be,
// while its meta queue's batch is still in flight. Once that batch is delivered, the folder's anon events are
// sent in this run and the folder goes; nothing waits for a later process or a rescan half an hour away.
TEST_F(OrphanTest, AQueueThatCouldNotBeReadIsSentSoonOnceItCanBe) {
    const Path base = home.makeFolder("0");
    {
        EventStore meta(getMetaEventsFolder(base, true), nullptr, {"left", 10485760, 104857600, 31536000000});
        meta.push(R"({"q":"meta"})");
        EventStore anon(getAnonEventsFolder(base, true), nullptr, {"left", 100, 104857600, 31536000000});
        for (int n = 0; n < 3; ++n)
            anon.push(R"({"q":"anon)" + std::to_string(n) + R"(","pad":"........................................"})");
    }
    std::atomic<bool> refusing{true};
    std::atomic<int> refused{0};
    setFileFaultInjector([&](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
        if (operation == FileOperation::open && refusing && path.filename() != "manifest" &&
            path.parentPath().filename() == "anon_events") {
            ++refused;
            return std::make_error_code(std::errc::permission_denied);
        }
        return {};
    });
    // Every post is held until the test answers it.
    transfer->setScript([](const test::Post&) { return std::nullopt; });

    construct();
    orphan->setStates(S::On, S::On);
    ASSERT_TRUE(transfer->waitForHeld(1));
    const auto closedAnon = [&] {
        for (const auto& message : log.messages()) {
            if (message.rfind("Close pipeline: ", 0) == 0 &&
                message.find("name=orphan.anon_events") != std::string::npos)
                return true;
        }
        return false;
    };
    // Many looks of the anon queue have found nothing to read by now, or the queue was set aside.
    ASSERT_TRUE(test::waitUntil([&] { return refused.load() >= 20 || closedAnon(); }));
    refusing = false;
    // The anon queue either sends again with the meta batch still in flight, or was set aside until the folder is
    // looked at again.
    ASSERT_TRUE(test::waitUntil([&] { return transfer->held().size() >= 2 || closedAnon(); }));
    transfer->setScript([](const test::Post&) { return test::Reply::withStatus(200); });
    for (const std::uint32_t id : transfer->held()) transfer->answer(id, test::Reply::withStatus(200));

    EXPECT_TRUE(gone("0"));
    auto sent = sentEvents();
    std::sort(sent.begin(), sent.end());
    sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
    EXPECT_EQ(sent.size(), 4u);
}

// With nothing else left, a folder whose only queue never opens is looked at again soon, and then less and less
// often while it stays so: every look builds its pipelines and logs anew, and must not come round at a fixed pace.
TEST_F(OrphanTest, AFolderThatStaysUnreadableIsLookedAtLessAndLessOften) {
    const Path queue = getAnonEventsFolder(home.makeFolder("0"), true);
    {
        EventStore store(queue, nullptr, {"left", 10485760, 104857600, 31536000000});
        store.push(R"({"q":"refused"})");
    }
    setFileFaultInjector([](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
        if (operation == FileOperation::open && path.filename() != "manifest" &&
            path.parentPath().filename() == "anon_events") {
            return std::make_error_code(std::errc::permission_denied);
        }
        return {};
    });

    construct();
    orphan->setStates(S::On, S::On);
    std::vector<std::chrono::steady_clock::time_point> passes;
    ASSERT_TRUE(test::waitUntil([&] {
        for (std::size_t seen = log.find("Pass over: path=").size(); passes.size() < seen;)
            passes.push_back(std::chrono::steady_clock::now());
        return passes.size() >= 6;
    }));
    // After waits of 5, 10, 20 and 40 ms, the fifth is of 80.
    EXPECT_GE(passes[5] - passes[4], std::chrono::milliseconds(40));
    EXPECT_TRUE(transfer->posts().empty());
}

TEST_F(OrphanTest, ClaimsALeftFolderAtOnceButSendsItOnlyWhileDraining) {
    leave("0", {{PipelineKind::meta, R"({"q":"meta"})"},
                {PipelineKind::auth, R"({"q":"auth"})"},
                {PipelineKind::anon_invalid, R"({"q":"anon_invalid"})"},
                {PipelineKind::anon, R"({"q":"anon"})"}});
    construct();
    ASSERT_TRUE(waitForClaim("0"));
    orphan->setStates(S::SaveOnly, S::SaveOnly);
    EXPECT_TRUE(transfer->posts().empty());

    orphan->setStates(S::On, S::On);
    ASSERT_TRUE(gone("0"));
    auto sent = sentEvents();
    std::sort(sent.begin(), sent.end());
    // The invalid queue is sent as it was stored; the others carry what the live instance adds at send time.
    const std::vector<std::string> expected = {R"({"q":"anon","hooked":1})", R"({"q":"anon_invalid"})",
                                               R"({"q":"auth","hooked":1})", R"({"q":"meta","hooked":1})"};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(log.find("Delete: path=").size(), 1u);
}

TEST_F(OrphanTest, AFolderWithoutQueuesIsDeletedAtOnceAndTheNextOneClaimed) {
    std::filesystem::create_directories(home.versionFolder().native());
    std::ofstream((home.versionFolder() / "0").native()) << "a file";
    home.makeFolder("1");
    construct();
    EXPECT_TRUE(gone("0"));
    EXPECT_TRUE(gone("1"));
    EXPECT_TRUE(transfer->posts().empty());
}

TEST_F(OrphanTest, WhenDrainingEndsTheFolderIsReleasedWithWhatItStillHolds) {
    transfer->setScript([](const test::Post&) { return std::nullopt; });  // never answered
    leave("0", {{PipelineKind::anon, R"({"q":"anon"})"}});
    construct();
    orphan->setStates(S::On, S::On);
    ASSERT_TRUE(transfer->waitForHeld(1));

    orphan->setStates(S::SaveOnly, S::SaveOnly);
    ASSERT_TRUE(test::waitUntil([&] { return !claimed("0"); }));
    orphan.reset();
    EXPECT_EQ(test::storedEvents(getAnonEventsFolder(home.instanceFolder("0"), false)),
              std::vector<std::string>{R"({"q":"anon"})"});
}

TEST_F(OrphanTest, ADisabledOrphanClaimsNothing) {
    {
        const std::lock_guard lock(provider.mutex);
        provider.config.reserved.event.orphanInstanceEnabled = false;
    }
    leave("0", {{PipelineKind::anon, R"({"q":"anon"})"}});
    construct();
    orphan->setStates(S::On, S::On);
    ASSERT_TRUE(test::waitUntil([&] { return log.find("Orphan instance is disabled").size() == 2; }));
    EXPECT_FALSE(claimed("0"));
}

TEST_F(OrphanTest, FailedBatchesGoToTheLiveInstancesCallbacksExceptMetaOnes) {
    transfer->setScript([](const test::Post&) { return test::Reply::withStatus(400); });
    leave("0", {{PipelineKind::meta, R"({"q":"meta"})"},
                {PipelineKind::auth_invalid, R"({"q":"auth_invalid"})"},
                {PipelineKind::anon, R"({"q":"anon"})"}});
    construct();
    orphan->setStates(S::On, S::On);
    // Handed back means taken over: the folder empties.
    ASSERT_TRUE(gone("0"));
    EXPECT_EQ(handedBack(true), std::vector<std::string>{R"({"q":"auth_invalid"})"});
    EXPECT_EQ(handedBack(false), std::vector<std::string>{R"({"q":"anon"})"});
}

TEST_F(OrphanTest, AuthQueuesEmptiedByAnOptOutLetTheFolderGoAndTheNextOneBeClaimed) {
    leave("0", {{PipelineKind::auth, R"({"q":"auth"})"}, {PipelineKind::auth_invalid, R"({"q":"auth_invalid"})"}});
    construct();
    ASSERT_TRUE(waitForClaim("0"));
    leave("1", {{PipelineKind::anon, R"({"q":"anon"})"}});

    orphan->setStates(S::Off, S::On);
    EXPECT_TRUE(gone("0"));
    EXPECT_TRUE(gone("1"));
    EXPECT_EQ(sentEvents(), std::vector<std::string>{R"({"q":"anon","hooked":1})"});
}

TEST_F(OrphanTest, AnEmptyReportOfAFolderGivenUpDoesNotCountForTheNextOne) {
    // The earlier folder: an empty auth queue, which reports empty when it turns On.
    home.makeFolder("0");
    std::filesystem::create_directories(getAuthEventsFolder(home.instanceFolder("0"), false).native());
    construct();
    ASSERT_TRUE(waitForClaim("0"));

    transfer->setScript([](const test::Post&) { return std::nullopt; });  // nothing is ever delivered
    {
        // The orphan stops inside the auth pipeline's turn to On, before it reports, while the test lines up a
        // release of the folder and a new claim behind it; the report then comes after the new claim.
        std::unique_lock lock(provider.mutex);
        orphan->setStates(S::On, S::On);
        ASSERT_TRUE(test::waitUntil([&] { return log.find("Change state: name=orphan.auth_events").size() == 1; }));
        orphan->setStates(S::SaveOnly, S::SaveOnly);
        orphan->setStates(S::On, S::On);
        // Only the new folder is left to claim.
        std::filesystem::rename(home.instanceFolder("0").native(), home.instanceFolder(".0").native());
        leave("1", {{PipelineKind::auth, R"({"q":"auth"})"}});
    }
    ASSERT_TRUE(transfer->waitForHeld(1));
    orphan->setStates(S::SaveOnly, S::SaveOnly);
    ASSERT_TRUE(test::waitUntil([&] { return !claimed("1"); }));
    orphan.reset();
    EXPECT_EQ(test::storedEvents(getAuthEventsFolder(home.instanceFolder("1"), false)),
              std::vector<std::string>{R"({"q":"auth"})"});
}

}  // namespace
}  // namespace corvane
