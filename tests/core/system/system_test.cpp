#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/system/environment.h"
#include "core/system/file_basename.h"
#include "core/system/process_exit.h"
#include "core/system/thread_id.h"
#include "core/system/uuid.h"

TEST(Uuid, IsANewLowerCaseGuidText) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = corvane::generateUUID();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Environment, ReadsASetVariableAndLeavesTheOutputAloneOtherwise) {
    std::string value = "kept";
    EXPECT_FALSE(corvane::getEnv("CORVANE_TEST_SURELY_NOT_SET_8F3A", value));
    EXPECT_EQ(value, "kept");

    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(corvane::getEnv("PATH", value));
    EXPECT_EQ(value, path);
}

TEST(FileBasename, TakesTheTextAfterTheLastSeparator) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/opt/app/src/core/fs.cpp", "fs.cpp"},
        {"C:\\src\\core\\fs.cpp", "fs.cpp"},
        {"fs.cpp", "fs.cpp"},
        {"src/core/", ""},
        {"C:\\mixed/dir\\fs.cpp", "dir\\fs.cpp"},
    };
    for (auto [path, name] : cases) EXPECT_STREQ(corvane::fileBasename(path), name) << path;
    static_assert(corvane::fileBasename("a/b.cpp")[0] == 'b');
}

TEST(ThreadId, DiffersBetweenThreads) {
    const std::uint64_t mine = corvane::currentThreadId();
    std::uint64_t other = mine;
    std::thread([&] { other = corvane::currentThreadId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, mine);
    EXPECT_EQ(corvane::currentThreadId(), mine);
}

#ifndef _WIN32
// The id is kept for each thread; a forked child's thread has an id of its own, which it must not take from its
// parent's copy.
TEST(ThreadId, IsTheChildsOwnAfterAFork) {
    EXPECT_EQ(corvane::currentThreadId(), static_cast<std::uint64_t>(::getpid()));
    const pid_t child = ::fork();
    if (child == 0) ::_exit(corvane::currentThreadId() == static_cast<std::uint64_t>(::getpid()) ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

TEST(ProcessExit, IsFalseWhileTheProcessRuns) {
    EXPECT_FALSE(corvane::processIsExiting());
}
