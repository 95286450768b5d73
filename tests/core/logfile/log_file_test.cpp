/*
 * Exercises LogFile: when one file ends and the next begins, what the files are called, and what
 * becomes of lines while the disk refuses them. The tests pass a made-up time to rotateIfNeeded,
 * which returns true when it has begun a file, and then hand a line to write, so nothing here
 * sleeps or depends on the clock. What reached the disk is read back from a temporary folder by
 * names() and contents(). The fixture adds a fault injector that makes opening or writing fail on
 * demand and counts the tries.
 */
#include "core/logfile/log_file.h"

#include "core/filesystem/file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace corvane {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// A fixed time makes the file names predictable: 09:15:02 on this day becomes 2023-07-18_09-15-02.
const system_clock::time_point kSecond = sys_days{2023y / 7 / 18} + 9h + 15min + 2s;

// Binary mode keeps line ends as they are on disk, so the size and text compared are the real
// bytes. A file that does not open reads as empty.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

TEST(LogFile, ALineThatTakesTheFilePastItsSizeIsItsLast) {
    test::TempDir dir;
    LogFile file(Path(dir.path()), "corvane", 100);
    // With its newline a line is 61 bytes. After one line the file is below 100, so the second
    // call returns false; after two it holds 122, so the third call begins a new file.
    const std::string line(60, 'x');
    const bool opened[] = {true, false, true};
    for (bool expected : opened) {
        EXPECT_EQ(file.rotateIfNeeded(kSecond), expected);
        file.write(line);
    }
    EXPECT_EQ(contents(dir.path() / "corvane-2023-07-18_09-15-02.log"), line + "\n" + line + "\n");
    EXPECT_EQ(contents(dir.path() / "corvane-2023-07-18_09-15-02_000002.log"), line + "\n");
}

TEST(LogFile, FilesBegunWithinOneSecondAreCounted) {
    test::TempDir dir;
    // With a size of 0 a single line is enough to end a file, so each round begins another within
    // the same second.
    LogFile file(Path(dir.path()), "app", 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(file.rotateIfNeeded(kSecond));
        file.write("line");
    }
    EXPECT_EQ(file.current().filename(), "app-2023-07-18_09-15-02_000003.log");
    EXPECT_EQ(names(dir.path()),
              (std::set<std::string>{"app-2023-07-18_09-15-02.log", "app-2023-07-18_09-15-02_000002.log",
                                     "app-2023-07-18_09-15-02_000003.log"}));
}

TEST(LogFile, CountersHaveAtLeastSixDigits) {
    const struct {
        std::uint64_t counter;
        const char* text;
    } cases[] = {{2, "000002"}, {999999, "999999"}, {1234567, "1234567"}};
    for (auto [counter, text] : cases) EXPECT_EQ(formatCounter(counter), text) << counter;
}

TEST(LogFile, AFileThatCannotBeOpenedIsTriedAgainASecondLater) {
    test::TempDir dir;
    // The folder does not exist yet, so opening fails and "lost" is dropped. Once the folder is
    // there, a call one second later succeeds, and the file is named after that later second.
    const fs::path folder = dir.path() / "later";
    LogFile file(Path(folder), "corvane", 1000);
    EXPECT_FALSE(file.rotateIfNeeded(kSecond));
    file.write("lost");

    fs::create_directory(folder);
    EXPECT_TRUE(file.rotateIfNeeded(kSecond + 1s));
    file.write("kept");
    EXPECT_EQ(contents(folder / "corvane-2023-07-18_09-15-03.log"), "kept\n");
}

// A disk on which one kind of operation fails while `failing` is set, and which counts the tries of each kind.
class LogFileOnAFailingDisk : public ::testing::Test {
protected:
    // The injector holds a pointer to the fixture, so TearDown has to remove it before the fixture
    // goes away. Tries are counted before the decision to fail, and whatever is not an open counts
    // as a write.
    void fail(FileOperation operation) {
        setFileFaultInjector([this, operation](FileOperation tried, const Path&, std::uint64_t) -> std::error_code {
            ++(tried == FileOperation::open ? opens : writes);
            if (tried != operation || !failing) return {};
            return std::make_error_code(std::errc::no_space_on_device);
        });
    }
    void TearDown() override { setFileFaultInjector({}); }

    test::TempDir dir;
    std::atomic<bool> failing{true};
    std::atomic<int> opens{0};
    std::atomic<int> writes{0};
};

TEST_F(LogFileOnAFailingDisk, LinesAreDroppedForASecondAndThenWrittenAgain) {
    // If opening fails, no file exists until the retry at second 03. If writing fails, the file
    // begun at second 02 already exists, stays empty and takes the later line.
    const struct {
        FileOperation failing;
        const char* written;  // the file that takes the line once there is room again
    } cases[] = {{FileOperation::open, "corvane-2023-07-18_09-15-03.log"},
                 {FileOperation::write, "corvane-2023-07-18_09-15-02.log"}};
    for (auto [operation, written] : cases) {
        SCOPED_TRACE(written);
        const test::TempDir caseDir;
        failing = true;
        opens = 0;
        writes = 0;
        fail(operation);
        LogFile file(Path(caseDir.path()), "corvane", 100);
        file.rotateIfNeeded(kSecond);
        file.write("lost");
        const int opensAfterFailure = opens;
        const int writesAfterFailure = writes;
        // Nine rounds, from 100 to 900 ms after the failure, stay inside the second in which
        // nothing may be tried.
        for (auto at = kSecond + 100ms; at < kSecond + 1s; at += 100ms) {
            EXPECT_FALSE(file.rotateIfNeeded(at));
            // Longer than the size limit of 100, so counting a dropped line towards the file's
            // size would make another file due.
            file.write(std::string(150, 'y'));
        }
        EXPECT_EQ(opens, opensAfterFailure) << "a file begun for a line while the disk is full";
        EXPECT_EQ(writes, writesAfterFailure) << "a line tried while the disk is full";

        failing = false;
        file.rotateIfNeeded(kSecond + 1s);
        file.write("kept");
        EXPECT_EQ(names(caseDir.path()), std::set<std::string>{written});
        EXPECT_EQ(contents(caseDir.path() / written), "kept\n");
    }
}

TEST_F(LogFileOnAFailingDisk, AFileDueToEndWhileTheDiskIsFullIsFollowedByOneFileOnly) {
    LogFile file(Path(dir.path()), "corvane", 100);
    const std::string line(120, 'x');
    ASSERT_TRUE(file.rotateIfNeeded(kSecond));
    // 121 bytes with the newline: the file is already due to end when the disk starts to fail.
    file.write(line);
    fail(FileOperation::write);
    // Forty rounds over ten seconds include many retries. Opening still works, so the first round
    // begins the _000002 file; later rounds must keep using it although it is empty.
    for (auto at = kSecond; at < kSecond + 10s; at += 250ms) {
        file.rotateIfNeeded(at);
        file.write(std::string(150, 'y'));
    }
    failing = false;
    file.rotateIfNeeded(kSecond + 10s);
    file.write("kept");
    EXPECT_EQ(names(dir.path()),
              (std::set<std::string>{"corvane-2023-07-18_09-15-02.log", "corvane-2023-07-18_09-15-02_000002.log"}));
    EXPECT_EQ(contents(dir.path() / "corvane-2023-07-18_09-15-02.log"), line + "\n");
    EXPECT_EQ(contents(dir.path() / "corvane-2023-07-18_09-15-02_000002.log"), "kept\n");
}

#ifndef _WIN32
TEST(LogFile, FilesAreTheUsersAlone) {
    test::TempDir dir;
    LogFile file(Path(dir.path()), "corvane", 1000);
    ASSERT_TRUE(file.rotateIfNeeded(kSecond));
    // An exact comparison: one extra permission bit for the group or others fails the test.
    EXPECT_EQ(fs::status(file.current().native()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace
}  // namespace corvane
