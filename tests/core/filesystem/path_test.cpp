#include "core/filesystem/path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "path_printing.h"
#include "support/capture_logger.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

const std::string kSeparator(1, static_cast<char>(std::filesystem::path::preferred_separator));

Path pathOf(const test::TempDir& dir) {
    return Path(dir.path());
}

void writeFile(const Path& path, const std::string& content) {
    std::ofstream(path.native(), std::ios::binary) << content;
}

TEST(Path, JoinsWithTheSeparatorAndAppendsWithout) {
    const Path a("a");
    EXPECT_EQ((a / "b").toString(), "a" + kSeparator + "b");
    EXPECT_EQ((a + "b").toString(), "ab");
    EXPECT_EQ((Path() / "b").toString(), "b");
    Path grown("x");
    grown /= "y";
    grown += ".log";
    EXPECT_EQ(grown.toString(), "x" + kSeparator + "y.log");
    EXPECT_EQ(grown.filename(), "y.log");
    EXPECT_EQ(grown.parentPath(), Path("x"));
    EXPECT_EQ(Path("x") / "y", Path("x" + kSeparator + kSeparator + "y"));
    EXPECT_FALSE(Path("x") / "y" == Path("x") / "z");
}

TEST(Path, RefusesMalformedTextWhereThePlatformNeedsWideNames) {
    if constexpr (!std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
        GTEST_SKIP() << "this platform's names are bytes, so nothing is converted";
    }
    EXPECT_THROW(Path("\xC0\xAF"), std::range_error);
    EXPECT_THROW(Path("ok") / "\xF0\x90\x80", std::range_error);
}

TEST(Path, NamesFilesBeyondTheBasicPlaneOnDisk) {
    const test::TempDir dir;
    const std::string name = "Zo\xC3\xAB-\xF0\x90\x80\xAF.txt";  // U+1002F must not become a separator
    const Path file = pathOf(dir) / name;
    writeFile(file, "12345");
    EXPECT_EQ(file.getFileSize(), 5u);
    EXPECT_EQ(file.filename(), name);
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        found.push_back(Path(entry.path()).filename());
    EXPECT_EQ(found, std::vector<std::string>{name});
}

TEST(Path, AnswersQueriesAboutFilesAndFolders) {
    const test::TempDir dir;
    const Path folder = pathOf(dir);
    const Path file = folder / "data.bin";
    writeFile(file, std::string(1000, 'x'));
    const auto written = std::chrono::sys_seconds(std::chrono::seconds(1700000000));
    std::filesystem::last_write_time(file.native(), std::chrono::file_clock::from_sys(written));

    test::CaptureLogger log;
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.isRegularFile());
    EXPECT_FALSE(file.isDirectory());
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_FALSE(folder.isRegularFile());
    EXPECT_EQ(file.getFileSize(), 1000u);
    EXPECT_EQ(file.getModTime(), 1700000000);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Path, AnswersFailureValuesForAMissingPath) {
    const test::TempDir dir;
    const Path missing = pathOf(dir) / "missing";
    test::CaptureLogger log;

    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.isDirectory());
    EXPECT_FALSE(missing.isRegularFile());
    EXPECT_TRUE(log.lines().empty()) << "a missing path is an answer, not a failure";

    EXPECT_EQ(missing.getFileSize(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(missing.getModTime(), 0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message.rfind("file_size threw exception: ", 0), 0u) << lines[0].message;
    EXPECT_EQ(lines[1].message.rfind("last_write_time threw exception: ", 0), 0u) << lines[1].message;
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, static_cast<int>(LogLevel::error));
        EXPECT_EQ(line.module, "fs");
    }
}

}  // namespace
}  // namespace corvane
