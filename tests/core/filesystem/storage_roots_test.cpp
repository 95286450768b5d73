#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/filesystem/filesystem.h"
#include "path_printing.h"
#include "platform_support.h"
#include "support/capture_logger.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

// Points every folder the platform takes the roots from into a temporary folder.
class StorageRoots : public ::testing::Test {
protected:
    test::TempDir dir;
    Path home = Path(dir.path());
    test::ScopedEnv homeVariable{"HOME", home.toString()};
    test::ScopedEnv dataVariable{"XDG_DATA_HOME", std::nullopt};
    test::ScopedEnv cacheVariable{"XDG_CACHE_HOME", std::nullopt};
    test::ScopedEnv tmpVariable{"TMP", (home / "tmp").toString()};
    test::ScopedEnv tempVariable{"TEMP", (home / "tmp").toString()};
    test::ScopedEnv tmpdirVariable{"TMPDIR", (home / "tmp").toString()};

    void SetUp() override { std::filesystem::create_directory((home / "tmp").native()); }
};

TEST_F(StorageRoots, FollowTheBaseDirectoryVariables) {
    if constexpr (kWindows) GTEST_SKIP() << "the roots come from the known folder and the temporary directory here";
    EXPECT_EQ(Filesystem::getDataPath(false), home / ".local" / "share" / "com.mervo.corvane");
    EXPECT_EQ(Filesystem::getCachePath(false), home / ".cache" / "Mervo" / "com.mervo.corvane");

    const test::ScopedEnv data("XDG_DATA_HOME", (home / "data").toString());
    const test::ScopedEnv cache("XDG_CACHE_HOME", (home / "cache").toString());
    EXPECT_EQ(Filesystem::getDataPath(false), home / "data" / "com.mervo.corvane");
    EXPECT_EQ(Filesystem::getCachePath(false), home / "cache" / "Mervo" / "com.mervo.corvane");
    EXPECT_EQ(getDataSubfolder("guid", false), home / "data" / "com.mervo.corvane" / "guid");

    // A relative base directory does not count.
    const test::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(Filesystem::getAppDataPath(), home / ".local" / "share");
}

TEST_F(StorageRoots, WithoutAHomeTheRootsAreRelative) {
    if constexpr (kWindows) GTEST_SKIP() << "the roots do not depend on a home variable here";
    const test::ScopedEnv noHome("HOME", std::nullopt);
    test::CaptureLogger log;
    EXPECT_EQ(Filesystem::getDataPath(false), Path("com.mervo.corvane"));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(StorageRoots, TheLogFolderIsMadeOnceBothLevelsDeep) {
    const Path base = kWindows ? home / "tmp" : home / ".cache";
    const Path expected = base / "Mervo" / "com.mervo.corvane";
    EXPECT_FALSE((base / "Mervo").exists());

    test::CaptureLogger log;
    EXPECT_EQ(Filesystem::getCachePath(true), expected);
    EXPECT_TRUE(expected.isDirectory());
    EXPECT_EQ(Filesystem::getCachePath(true), expected);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StorageRoots, DataSubfoldersAreMadeOnlyOnRequest) {
    if constexpr (kWindows) GTEST_SKIP() << "the roaming folder cannot be moved into a temporary folder";
    const Path subfolder = getDataSubfolder("1b4e28ba-2fa1-11d2-883f-0016d3cca427", false);
    EXPECT_EQ(subfolder, Filesystem::getDataPath(false) / "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    EXPECT_FALSE(Filesystem::getDataPath(false).exists());
    EXPECT_EQ(getDataSubfolder("1b4e28ba-2fa1-11d2-883f-0016d3cca427", true), subfolder);
    EXPECT_TRUE(subfolder.isDirectory());
}

TEST_F(StorageRoots, TheDataRootLiesInTheUsersApplicationData) {
    const Path appData = Filesystem::getAppDataPath();
    EXPECT_FALSE(appData.toString().empty());
    EXPECT_EQ(Filesystem::getDataPath(false), appData / "com.mervo.corvane");
    if constexpr (kWindows) {
        EXPECT_TRUE(appData.isDirectory());
    }
}

}  // namespace
}  // namespace corvane
