#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/filesystem/filesystem.h"
#include "core/filesystem/locked_path.h"
#include "core/types/error.h"
#include "data_home.h"
#include "ingest/instance/instance_folders.h"
#include "support/capture_logger.h"

namespace corvane {
namespace {

class InstanceFolders : public ::testing::Test {
protected:
    test::DataHome home;

    std::unique_ptr<LockedPath> acquire(bool live) { return acquireInstanceFolder(home.configGuid(), live); }

    void makeFile(const std::string& name) {
        std::filesystem::create_directories(home.versionFolder().native());
        std::ofstream(home.instanceFolder(name).native()) << "not a folder";
    }
};

TEST_F(InstanceFolders, TheFirstLiveInstanceCreatesFolderZero) {
    test::CaptureLogger log;
    const auto folder = acquire(true);
    ASSERT_TRUE(folder && folder->isLocked());
    EXPECT_EQ(*folder, home.instanceFolder("0"));
    EXPECT_TRUE(folder->isDirectory());
    // The version folder did not exist, so its listing failed.
    EXPECT_FALSE(log.find("FindFirstFile failed").empty());
}

TEST_F(InstanceFolders, HeldFoldersArePassedOverAndNewNumbersGoAboveTheHighest) {
    const struct {
        std::vector<std::string> held;
        std::vector<std::string> free;
        std::string live;    // the folder a live instance takes
        std::string orphan;  // the one an orphan instance takes; empty for none
    } cases[] = {
        {{"0", "1"}, {}, "2", ""}, {{"1"}, {"0"}, "0", "0"},     {{"7"}, {}, "8", ""},
        {{"abc"}, {}, "0", ""},    {{"3", "12x"}, {}, "13", ""},
    };
    for (const auto& c : cases) {
        test::DataHome caseHome;
        std::vector<LockedPath> holders;
        for (const auto& name : c.held) holders.emplace_back(caseHome.makeFolder(name));
        for (const auto& name : c.free) caseHome.makeFolder(name);
        for (const auto& holder : holders) ASSERT_TRUE(holder.isLocked()) << holder.toString();

        auto orphan = acquireInstanceFolder(caseHome.configGuid(), false);
        if (c.orphan.empty()) {
            EXPECT_EQ(orphan, nullptr) << c.live;
        } else {
            ASSERT_NE(orphan, nullptr) << c.live;
            EXPECT_EQ(*orphan, caseHome.instanceFolder(c.orphan));
        }
        orphan.reset();

        const auto live = acquireInstanceFolder(caseHome.configGuid(), true);
        ASSERT_TRUE(live && live->isLocked()) << c.live;
        EXPECT_EQ(*live, caseHome.instanceFolder(c.live));
        // Nobody else may take it while it is held.
        EXPECT_TRUE(LockedPath(Path(live->toString())).isBusy());
    }
}

TEST_F(InstanceFolders, ALiveInstancePassesOverEntriesThatAreNoFolder) {
    makeFile("5");
    const auto live = acquire(true);
    ASSERT_TRUE(live && live->isLocked());
    EXPECT_EQ(*live, home.instanceFolder("6"));
    EXPECT_TRUE(home.instanceFolder("5").isRegularFile());
}

TEST_F(InstanceFolders, ALiveInstanceTakesAnotherNumberWhenItsNewFolderIsDeletedBeforeItsLock) {
    // The orphan instance of another process claims each free folder as soon as it appears and, finding no
    // queue in it, deletes it at once: also a folder that a live instance has just made and not yet locked.
    std::atomic<bool> done{false};
    std::thread orphans([&] {
        while (!done) {
            if (auto claimed = acquire(false)) Filesystem::removeAll(*claimed);
        }
    });
    int failures = 0;
    std::string failure;
    std::vector<std::unique_ptr<LockedPath>> held;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < end; ++i) {
        // Held for a while, so that the live instances keep making new folders.
        if (held.size() == 8) held.clear();
        try {
            held.push_back(acquire(true));
        } catch (const std::system_error& e) {
            if (failures++ == 0) failure = e.what();
        }
    }
    done = true;
    orphans.join();
    EXPECT_EQ(failures, 0) << failure;
}

TEST_F(InstanceFolders, AnOrphanInstanceClaimsAFreeEntryWhateverItIs) {
    makeFile("5");
    const auto orphan = acquire(false);
    ASSERT_TRUE(orphan && orphan->isLocked());
    EXPECT_EQ(*orphan, home.instanceFolder("5"));
}

TEST_F(InstanceFolders, AnOrphanInstanceNeverCreatesAFolder) {
    EXPECT_EQ(acquire(false), nullptr);
    EXPECT_FALSE(home.configFolder().exists());
}

TEST_F(InstanceFolders, AConfigurationGuidMustBeOnePlainFolderName) {
    const struct {
        const char* guid;
        bool plain;
    } cases[] = {
        {"../corvane-escape", false},
        {"..", false},
        {".", false},
        {"", false},
        {"a/b", false},
        {"a\\b", false},
        {"c:", false},
        {"x:y", false},
        {"My Config", true},
        {"{1b4e28ba-2fa1}", true},
        {"..x", true},
        {"a.b", true},
    };
    for (const auto& [guid, plain] : cases) {
        EXPECT_EQ(isPlainFolderName(guid), plain) << guid;
        if (plain) continue;
        try {
            acquireInstanceFolder(guid, true);
            ADD_FAILURE() << guid << " was accepted";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), make_error_code(CorvaneError::invalid_argument)) << guid;
        }
    }
    // Nothing was made beside the data root, nor instance folders directly in it.
    const Path root = Filesystem::getDataPath(false);
    EXPECT_FALSE((root.parentPath() / "corvane-escape").exists());
    EXPECT_FALSE((root / "v1").exists());
}

TEST_F(InstanceFolders, QueueFoldersAreNamedByKindAndMadeOnlyOnRequest) {
    const Path base = home.makeFolder("0");
    const struct {
        PipelineKind kind;
        Path (*get)(const Path&, bool);
        const char* name;
    } cases[] = {
        {PipelineKind::meta, getMetaEventsFolder, "meta_events"},
        {PipelineKind::auth_invalid, getAuthInvalidEventsFolder, "auth_invalid_events"},
        {PipelineKind::auth, getAuthEventsFolder, "auth_events"},
        {PipelineKind::anon_invalid, getAnonInvalidEventsFolder, "anon_invalid_events"},
        {PipelineKind::anon, getAnonEventsFolder, "anon_events"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.get(base, false), base / c.name);
        EXPECT_EQ(getQueueFolder(base, c.kind, false), base / c.name);
        EXPECT_FALSE((base / c.name).exists()) << c.name;
        EXPECT_TRUE(c.get(base, true).isDirectory()) << c.name;
        // A pipeline's store name holds its queue folder's name.
        EXPECT_EQ(pipelineKindFromName("main." + std::string(c.name) + ".0.v1.guid"), c.kind) << c.name;
    }
    EXPECT_EQ(pipelineKindFromName("log"), PipelineKind::meta);
    // Searched in kind order: a name that holds two counts as the first.
    EXPECT_EQ(pipelineKindFromName("orphan.anon_events.3.v1.meta_events"), PipelineKind::meta);
}

}  // namespace
}  // namespace corvane
