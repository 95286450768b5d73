#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filesystem/filesystem.h"
#include "core/filesystem/locked_path.h"
#include "support/capture_logger.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

void writeFile(const Path& path, const std::string& content = "x") {
    std::ofstream(path.native(), std::ios::binary) << content;
}

bool hasLineStartingWith(const test::CaptureLogger& log, const std::string& prefix, LogLevel level) {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const test::LogLine& line) {
        return line.message.rfind(prefix, 0) == 0 && line.level == static_cast<int>(level) && line.module == "fs";
    });
}

std::vector<std::string> sortedListing(const Path& dir) {
    std::vector<std::string> names;
    EXPECT_TRUE(Filesystem::listDirectory(dir, [&](const std::string& name) {
        names.push_back(name);
        return true;
    }));
    std::sort(names.begin(), names.end());
    return names;
}

class FileOperations : public ::testing::Test {
protected:
    test::TempDir dir;
    Path root = Path(dir.path());
    test::CaptureLogger log{LogLevel::info};
};

TEST_F(FileOperations, MakeDirectoriesTellsWhetherItMadeTheFolder) {
    const Path deep = root / "a" / "b" / "c";
    EXPECT_TRUE(Filesystem::makeDirectories(deep));
    EXPECT_TRUE(deep.isDirectory());
    EXPECT_FALSE(Filesystem::makeDirectories(deep));
    EXPECT_TRUE(Filesystem::makeDirectories(root / "a" / "d" + "/"));
    EXPECT_TRUE(log.lines().empty());

    writeFile(root / "file");
    EXPECT_FALSE(Filesystem::makeDirectories(root / "file"));
    EXPECT_FALSE(Filesystem::makeDirectories(root / "file" / "below"));
    EXPECT_EQ(log.find("Creating directories at " + (root / "file").toString() + " failed with error: ").size(), 1u);
    EXPECT_EQ(log.find("Creating directories at " + (root / "file" / "below").toString() + " failed").size(), 1u);
}

TEST_F(FileOperations, MadeFoldersAreTheUsersAlone) {
    if constexpr (std::filesystem::path::preferred_separator != '/') {
        GTEST_SKIP() << "folders inherit their access list from the user's profile here";
    }
    ASSERT_TRUE(Filesystem::makeDirectories(root / "p" / "q"));
    for (const Path& made : {root / "p", root / "p" / "q"}) {
        const auto perms = std::filesystem::status(made.native()).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << made.toString();
    }
}

TEST_F(FileOperations, RemoveTakesOneFileOrEmptyFolder) {
    EXPECT_TRUE(Filesystem::remove(root / "missing"));
    writeFile(root / "file");
    EXPECT_TRUE(Filesystem::remove(root / "file"));
    EXPECT_FALSE((root / "file").exists());
    EXPECT_TRUE(log.lines().empty());

    Filesystem::makeDirectories(root / "full");
    writeFile(root / "full" / "inside");
    EXPECT_FALSE(Filesystem::remove(root / "full"));
    EXPECT_TRUE(
        hasLineStartingWith(log, "Deleting " + (root / "full").toString() + " failed with error: ", LogLevel::error));
    EXPECT_TRUE((root / "full" / "inside").exists());
}

TEST_F(FileOperations, RemoveAllTakesATreeAndLeavesWhatALinkPointsTo) {
    EXPECT_TRUE(Filesystem::removeAll(root / "missing"));
    const Path tree = root / "tree";
    Filesystem::makeDirectories(tree / "x" / "y");
    writeFile(tree / "x" / "y" / "deep");
    writeFile(tree / ".hidden");
    const Path outside = root / "outside";
    Filesystem::makeDirectories(outside);
    writeFile(outside / "kept");
    std::error_code noLinks;
    std::filesystem::create_directory_symlink(outside.native(), (tree / "link").native(), noLinks);

    EXPECT_TRUE(Filesystem::removeAll(tree));
    EXPECT_FALSE(tree.exists());
    EXPECT_TRUE((outside / "kept").exists());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FileOperations, RemoveAllTakesAFolderThatALockHolds) {
    const Path instance = root / "v1" / "0";
    Filesystem::makeDirectories(instance / "meta_events");
    writeFile(instance / "meta_events" / "part");
    writeFile(instance / "stray");
    LockedPath lock(instance);
    ASSERT_TRUE(lock.isLocked());

    EXPECT_FALSE(Filesystem::remove(instance));
    EXPECT_TRUE(Filesystem::removeAll(instance));
    EXPECT_FALSE((instance / "stray").exists());
    EXPECT_FALSE((instance / "meta_events").exists());
    lock = LockedPath();
    EXPECT_FALSE(instance.exists());
}

TEST_F(FileOperations, ResizeFileCutsAndExtendsOnlyRegularFiles) {
    const Path file = root / "part";
    writeFile(file, "0123456789");
    EXPECT_TRUE(Filesystem::resizeFile(file, 4));
    EXPECT_EQ(file.getFileSize(), 4u);
    EXPECT_TRUE(Filesystem::resizeFile(file, 4096));
    EXPECT_EQ(file.getFileSize(), 4096u);
    EXPECT_TRUE(log.lines().empty());

    for (const Path& wrong : {root, root / "missing"}) {
        log.clear();
        EXPECT_FALSE(Filesystem::resizeFile(wrong, 1));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"source for resizeFile should exist and should be a file"});
    }
    EXPECT_FALSE((root / "missing").exists());
}

TEST_F(FileOperations, ListDirectoryGivesNamesWithoutDotEntries) {
    Filesystem::makeDirectories(root / "sub");
    writeFile(root / "b.txt");
    writeFile(root / ".manifest");
    writeFile(root / "Zo\xC3\xAB \xF0\x9F\x98\x80");
    EXPECT_EQ(sortedListing(root), (std::vector<std::string>{"Zo\xC3\xAB \xF0\x9F\x98\x80", "b.txt", "sub"}));
    EXPECT_TRUE(sortedListing(root / "sub").empty());

    log.setLevel(LogLevel::debug);
    int calls = 0;
    EXPECT_TRUE(Filesystem::listDirectory(root, [&](const std::string&) { return ++calls, false; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.find("found child: name=").size(), 1u);
}

TEST_F(FileOperations, ListDirectoryFailsForWhatIsNoFolder) {
    writeFile(root / "file");
    for (const Path& wrong : {root / "missing", root / "file"}) {
        log.clear();
        bool called = false;
        EXPECT_FALSE(Filesystem::listDirectory(wrong, [&](const std::string&) { return called = true; }));
        EXPECT_FALSE(called);
        const auto messages = log.messages();
        ASSERT_EQ(messages.size(), 1u) << wrong.toString();
        EXPECT_EQ(messages[0].rfind("FindFirstFile failed: errno=", 0), 0u) << messages[0];
        EXPECT_NE(messages[0].find(" path=" + wrong.toString()), std::string::npos) << messages[0];
    }
}

TEST_F(FileOperations, ListDirectoryLetsAThrowingCallbackThrough) {
    writeFile(root / "a");
    EXPECT_THROW(Filesystem::listDirectory(root, [](const std::string&) -> bool { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

}  // namespace
}  // namespace corvane
