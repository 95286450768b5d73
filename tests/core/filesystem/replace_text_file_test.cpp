#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/filesystem/filesystem.h"
#include "core/filesystem/replace_file.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> namesIn(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string textOf(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    std::erase(text, '\r');
    return text;
}

class ReplaceTextFile : public ::testing::Test {
protected:
    // A staging file that a killed writer left, `age` ago.
    void leave(const std::string& name, std::chrono::hours age) {
        std::ofstream(dir.path() / name) << "cut sho";
        stdfs::last_write_time(dir.path() / name, stdfs::file_time_type::clock::now() - age);
    }

    test::TempDir dir;
    stdfs::path target = dir.path() / "lumo.csv";
};

// A process that restarts in a container has the same number each time, so its earlier runs left staging files
// under the names it would try first.
TEST_F(ReplaceTextFile, NoNumberOfLeftoversMakesAWriteFail) {
    const std::string own = "lumo.csv." + std::to_string(platform::processId());
    for (int count = 0; count < 64; ++count) leave(own + "-" + std::to_string(count) + ".tmp", std::chrono::hours(0));
    ASSERT_TRUE(Filesystem::replaceTextFile(Path(target), "a\nb\n"));
    EXPECT_EQ(textOf(target), "a\nb\n");
}

// What no writer can still be using goes with the next write; what may be another writer's, or is no staging
// file of this name, stays.
TEST_F(ReplaceTextFile, AWriteRemovesTheLeftoversOfWritersLongGone) {
    leave("lumo.csv.1-0.tmp", std::chrono::hours(25));
    leave("lumo.csv.7-3.tmp", std::chrono::hours(24 * 30));
    leave("lumo.csv.2-0.tmp", std::chrono::hours(1));
    leave("other.csv.1-0.tmp", std::chrono::hours(25));
    leave("lumo.csv.old", std::chrono::hours(25));
    ASSERT_TRUE(Filesystem::replaceTextFile(Path(target), "text"));
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"lumo.csv", "lumo.csv.2-0.tmp", "lumo.csv.old", "other.csv.1-0.tmp"}));
}

}  // namespace
}  // namespace corvane
