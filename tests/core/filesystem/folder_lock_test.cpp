#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>

#include "core/filesystem/filesystem.h"
#include "core/filesystem/locked_path.h"
#include "platform_support.h"
#include "support/capture_logger.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace corvane {
namespace {

constexpr const char* kLockPathVariable = "CORVANE_TEST_LOCK_PATH";
constexpr const char* kChildModeVariable = "CORVANE_TEST_LOCK_MODE";

class FolderLock : public ::testing::Test {
protected:
    test::TempDir dir;
    Path folder = Path(dir.path()) / "7";

    void SetUp() override { std::filesystem::create_directory(folder.native()); }
};

TEST_F(FolderLock, AMissingPathIsNeitherLockedNorBusy) {
    test::CaptureLogger log;
    const LockedPath lock(folder / "absent");
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(lock.isBusy());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FolderLock, ASecondLockOnTheSameFolderIsBusyUntilTheFirstIsReleased) {
    test::CaptureLogger log;
    auto first = std::make_unique<LockedPath>(folder);
    ASSERT_TRUE(first->isLocked());
    EXPECT_FALSE(first->isBusy());
    EXPECT_EQ(log.find("locked path=" + folder.toString()).size(), 1u);

    const LockedPath second(folder);
    EXPECT_FALSE(second.isLocked());
    EXPECT_TRUE(second.isBusy());
    const auto refused = log.find("cannot lock: errno=");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, static_cast<int>(LogLevel::warn));
    EXPECT_EQ(refused[0].module, "fs");
    EXPECT_NE(refused[0].message.find(" path=" + folder.toString()), std::string::npos) << refused[0].message;

    first.reset();
    EXPECT_EQ(log.find("unlocked path=" + folder.toString()).size(), 1u);
    const LockedPath third(folder);
    EXPECT_TRUE(third.isLocked());
    EXPECT_TRUE(folder.isDirectory()) << "releasing a lock leaves the folder on disk";
}

TEST_F(FolderLock, LocksARegularFileToo) {
    const Path file = folder / "file";
    std::ofstream(file.native()) << "x";
    const LockedPath first(file);
    const LockedPath second(file);
    EXPECT_TRUE(first.isLocked());
    EXPECT_TRUE(second.isBusy());
}

TEST_F(FolderLock, MovesPassTheLockOnAndAssignmentReleasesItWithTheSource) {
    LockedPath held(folder);
    ASSERT_TRUE(held.isLocked());
    LockedPath moved(std::move(held));
    EXPECT_TRUE(moved.isLocked());
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): what a moved-from lock holds is the test
    EXPECT_FALSE(held.isLocked());
    EXPECT_EQ(held.toString(), "");

    const Path other = Path(dir.path()) / "8";
    std::filesystem::create_directory(other.native());
    {
        LockedPath replacement(other);
        moved = std::move(replacement);
        EXPECT_EQ(moved.toString(), other.toString());
        EXPECT_TRUE(LockedPath(folder).isBusy()) << "the displaced lock lives on in the source";
    }
    EXPECT_TRUE(LockedPath(folder).isLocked()) << "and goes with it";
    EXPECT_TRUE(LockedPath(other).isBusy());

    LockedPath marked;
    marked.setBusy(true);
    EXPECT_TRUE(marked.isBusy());
    EXPECT_FALSE(marked.isLocked());
}

TEST_F(FolderLock, ExcludesOtherProcessesAndIsNotInherited) {
    const test::ScopedEnv path(kLockPathVariable, folder.toString());
    {
        const LockedPath held(folder);
        ASSERT_TRUE(held.isLocked());
        const test::ScopedEnv mode(kChildModeVariable, "expect-busy");
        EXPECT_EQ(test::runTestInChild("LockChild.DISABLED_Run"), 0) << "another process took a held lock";
    }
    {
        const test::ScopedEnv mode(kChildModeVariable, "expect-locked");
        EXPECT_EQ(test::runTestInChild("LockChild.DISABLED_Run"), 0) << "a released lock stayed taken";
    }

    // A child started while the lock is held must not keep it once this process lets go.
    auto held = std::make_unique<LockedPath>(folder);
    ASSERT_TRUE(held->isLocked());
    const test::ScopedEnv mode(kChildModeVariable, "wait");
    auto child = std::async(std::launch::async, [] { return test::runTestInChild("LockChild.DISABLED_Run"); });
    EXPECT_TRUE(test::waitUntil([&] { return (folder + ".started").exists(); }, std::chrono::seconds(60)));
    held.reset();
    EXPECT_TRUE(LockedPath(folder).isLocked()) << "the child inherited the lock";
    std::ofstream((folder + ".release").native()) << "";
    EXPECT_EQ(child.get(), 0);
}

// The other side of the test above, run only in a child process of it.
TEST(LockChild, DISABLED_Run) {
    const char* path = std::getenv(kLockPathVariable);
    const char* mode = std::getenv(kChildModeVariable);
    ASSERT_TRUE(path != nullptr && mode != nullptr);
    const Path folder{std::string(path)};
    if (std::string(mode) == "expect-busy") {
        const LockedPath lock(folder);
        EXPECT_FALSE(lock.isLocked());
        EXPECT_TRUE(lock.isBusy());
    } else if (std::string(mode) == "expect-locked") {
        EXPECT_TRUE(LockedPath(folder).isLocked());
    } else {
        std::ofstream((folder + ".started").native()) << "";
        EXPECT_TRUE(test::waitUntil([&] { return (folder + ".release").exists(); }, std::chrono::seconds(60)));
    }
}

}  // namespace
}  // namespace corvane
