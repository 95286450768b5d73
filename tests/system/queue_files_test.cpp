#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api_support.h"
#include "child_process.h"
#include "isolated_run.h"

namespace corvane::test {
namespace {

#ifndef _WIN32

// Small part files, so that the events span several of them and the manifest lists them all.
constexpr const char* kRotationSize = "4096";
// The user's folder on both sides: its name is not ASCII.
constexpr const char* kUserName = "zoë-ünïcødé-名前";

// The Windows build's child program and what it takes to run it: Wine and an initialised prefix. The build
// folder comes from the environment variable CORVANE_WINDOWS_BUILD_DIR or, without it, from the cache variable
// of the same name; the prefix from WINEPREFIX or, without it, the folder "wineprefix" in that build folder.
struct WindowsBuild {
    std::filesystem::path wine;
    std::filesystem::path child;
    std::filesystem::path prefix;
};

std::optional<WindowsBuild> findWindowsBuild(std::string& missing) {
    const char* given = std::getenv("CORVANE_WINDOWS_BUILD_DIR");
    const std::filesystem::path folder = given != nullptr && *given != '\0' ? given : CORVANE_WINDOWS_BUILD_DIR;
    WindowsBuild build{CORVANE_WINE, folder / "tests" / "system" / "event_child.exe", {}};
    const char* prefix = std::getenv("WINEPREFIX");
    build.prefix = prefix != nullptr && *prefix != '\0' ? std::filesystem::path(prefix) : folder / "wineprefix";
    if (build.wine.empty() || !std::filesystem::exists(build.wine)) {
        missing = "no wine program was found when the build was configured";
    } else if (folder.empty()) {
        missing = "CORVANE_WINDOWS_BUILD_DIR names no Windows build folder";
    } else if (!std::filesystem::exists(build.child) ||
               !std::filesystem::exists(build.child.parent_path() / "corvane.dll")) {
        missing = build.child.string() + " or the DLL beside it is not built";
    } else if (!std::filesystem::exists(build.prefix / "system.reg")) {
        missing = "the Wine prefix " + build.prefix.string() + " is not initialised (wineboot --init)";
    } else {
        return build;
    }
    return std::nullopt;
}

// One side of the exchange: how to start its child program.
struct Side {
    std::string name;
    std::filesystem::path program;
    std::vector<std::string> leading;
    EnvironmentChanges environment;
};

std::unique_ptr<ChildProcess> run(const Side& side, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), side.leading.begin(), side.leading.end());
    return std::make_unique<ChildProcess>(side.program, arguments, side.environment);
}

#endif

// Queue folders written by the Windows build are sent by the Linux build, and the reverse: both keep their data
// in the same user folder, whose name is not ASCII, and only the format of the files passes between them.
TEST(QueueFiles, WrittenByOneTargetAreSentByTheOther) {
#ifdef _WIN32
    GTEST_SKIP() << "driven by the Linux build, which runs this build's child program under Wine";
#else
    std::string missing;
    const std::optional<WindowsBuild> windows = findWindowsBuild(missing);
    if (!windows) GTEST_SKIP() << "the Windows side is missing: " << missing;

    std::mt19937_64 random(scenarioSeed());
    // Wine names the user's folders after USER; the Linux side is pointed at the same roaming folder.
    const std::filesystem::path roaming = windows->prefix / "drive_c" / "users" / kUserName / "AppData" / "Roaming";
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("corvane-hóme-" + freshGuid());
    const Side linuxSide{
        "Linux",
        programBeside("event_child"),
        {},
        {{"HOME", home.string()}, {"XDG_DATA_HOME", roaming.string()}, {"XDG_CACHE_HOME", (home / "cache").string()}}};
    const Side windowsSide{"Windows",
                           windows->wine,
                           {windows->child.string()},
                           {{"WINEPREFIX", windows->prefix.string()},
                            {"USER", kUserName},
                            {"WINEDEBUG", "-all"},
                            {"WINEDLLOVERRIDES", "mscoree,mshtml="}}};

    const struct {
        const Side& writer;
        const Side& sender;
    } directions[] = {{windowsSide, linuxSide}, {linuxSide, windowsSide}};
    for (const auto& [writer, sender] : directions) {
        SCOPED_TRACE(writer.name + " writes, " + sender.name + " sends");
        const std::string guid = freshGuid();
        const long long first = std::uniform_int_distribution<long long>(0, 1'000'000)(random);
        const long long count = std::uniform_int_distribution<long long>(100, 200)(random);

        auto writing = run(writer, {"submit", guid, kRotationSize, std::to_string(first), std::to_string(count)});
        std::vector<std::string> written;
        while (auto line = writing->readLine(std::chrono::seconds(60))) written.push_back(*line);
        EXPECT_EQ(writing->wait(std::chrono::seconds(30)), 0);
        std::vector<std::string> expected{"started"};
        for (long long n = first; n < first + count; ++n) expected.push_back(std::to_string(n));
        expected.emplace_back("stopped");
        ASSERT_EQ(written, expected);

        auto sending = run(sender, {"deliver", guid, kRotationSize});
        std::map<long long, int> arrived;
        std::vector<std::string> said;
        while (auto line = sending->readLine(std::chrono::seconds(90))) {
            if (line->starts_with("n ")) {
                ++arrived[std::stoll(line->substr(2))];
            } else {
                said.push_back(*line);
            }
        }
        EXPECT_EQ(sending->wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(said, (std::vector<std::string>{"started", "flushed 0", "folders 1", "stopped"}));
        for (long long n = first; n < first + count; ++n) {
            EXPECT_EQ(arrived[n], 1) << "event " << n;
            arrived.erase(n);
        }
        for (const auto& [n, times] : arrived) ADD_FAILURE() << "event " << n << " was never written";

        std::error_code ignored;
        std::filesystem::remove_all(roaming / "com.mervo.corvane" / guid, ignored);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
#endif
}

}  // namespace
}  // namespace corvane::test
