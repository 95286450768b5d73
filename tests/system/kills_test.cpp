#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_support.h"
#include "child_process.h"
#include "isolated_run.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr int kWaves = 6;
constexpr int kProcessesPerWave = 4;
// Small part files of a dozen events or so, so that kills also land inside rotations.
constexpr const char* kRotationSize = "16384";
// The interposer's variable for part files that fail now and then (busy_part_preload.c).
constexpr const char* kFlakyParts = "CORVANE_TEST_FLAKY_PARTS";
// Events numbered from slot * kNumbersPerSlot on belong to the process of that slot.
constexpr long long kNumbersPerSlot = 1'000'000;

// When a submitting process is killed: during its start, or a while after it began to store events.
struct KillPlan {
    bool afterStart = true;
    std::chrono::microseconds delay{0};
};

// How long a child takes to start its instance: Wine starts a process in about a second.
#ifdef _WIN32
constexpr std::chrono::milliseconds kStartTime{1500};
#else
constexpr std::chrono::milliseconds kStartTime{20};
#endif

KillPlan planKill(std::mt19937_64& random) {
    KillPlan plan;
    plan.afterStart = std::uniform_int_distribution<int>(0, 3)(random) != 0;
    const std::chrono::microseconds longest = plan.afterStart ? 400ms : kStartTime;
    plan.delay = std::chrono::microseconds(std::uniform_int_distribution<long long>(0, longest.count())(random));
    return plan;
}

// What the test learnt of one process: the numbers whose submit returned 0, and anything else it said.
struct Report {
    std::vector<long long> accepted;
    std::vector<std::string> other;
};

Report submitUntilKilled(const std::string& guid, int slot, KillPlan plan) {
    ChildProcess child(
        programBeside("event_child"),
        {"submit", guid, kRotationSize, std::to_string(slot * kNumbersPerSlot), std::to_string(kNumbersPerSlot)});
    std::vector<std::string> lines;
    if (plan.afterStart) {
        if (auto line = child.readLine(30s)) lines.push_back(*line);
    }
    std::this_thread::sleep_for(plan.delay);
    child.kill();
    Report report;
    const auto code = child.wait(30s);
    if (!code) report.other.emplace_back("did not end after the kill");
    for (std::string& line : child.remainingLines()) lines.push_back(std::move(line));
    for (const std::string& line : lines) {
        if (line == "started") continue;
        if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            report.accepted.push_back(std::stoll(line));
        } else {
            report.other.push_back(line);
        }
    }
    return report;
}

std::size_t instanceFolders(const std::string& guid) {
    std::error_code error;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dataRoot() / guid / "v1", error)) {
        if (!entry.path().filename().string().starts_with(".")) ++count;
    }
    return count;
}

// Several processes of one configuration store events while part files rotate, and are killed at random
// moments, wave after wave. A last process then sends every event whose submit had returned 0 (batch flag set)
// exactly once, and leaves only its own folder. With `submitsMayFail`, a submit may be refused (and its event is
// then not accepted).
void killWavesAndDeliver(bool submitsMayFail) {
    useProcessHome();
    std::mt19937_64 random(scenarioSeed());
    const std::string guid = freshGuid();

    std::set<long long> accepted;
    int kills = 0;
    int killedBeforeStoring = 0;
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<Report> reports(kProcessesPerWave);
        std::vector<std::thread> processes;
        for (int i = 0; i < kProcessesPerWave; ++i) {
            const int slot = wave * kProcessesPerWave + i;
            processes.emplace_back(
                [&, i, slot, plan = planKill(random)] { reports[i] = submitUntilKilled(guid, slot, plan); });
        }
        for (auto& process : processes) process.join();
        for (const Report& report : reports) {
            ++kills;
            if (report.accepted.empty()) ++killedBeforeStoring;
            accepted.insert(report.accepted.begin(), report.accepted.end());
            for (const std::string& line : report.other) {
                if (!(submitsMayFail && line.starts_with("failed "))) ADD_FAILURE() << "wave " << wave << ": " << line;
            }
        }
    }
    std::printf("%d processes killed (%d before they stored an event), %zu events accepted, %zu folders left\n", kills,
                killedBeforeStoring, accepted.size(), instanceFolders(guid));

    ChildProcess last(programBeside("event_child"), {"deliver", guid, kRotationSize}, {{kFlakyParts, ""}});
    std::map<long long, int> arrived;
    std::vector<std::string> said;
    while (auto line = last.readLine(90s)) {
        if (line->starts_with("n ")) {
            ++arrived[std::stoll(line->substr(2))];
        } else {
            said.push_back(*line);
        }
    }
    EXPECT_EQ(last.wait(30s), 0);
    EXPECT_EQ(said, (std::vector<std::string>{"started", "flushed 0", "folders 1", "stopped"}));

    for (const long long n : accepted) EXPECT_TRUE(arrived.contains(n)) << "accepted event " << n << " never arrived";
    for (const auto& [n, times] : arrived) {
        EXPECT_EQ(times, 1) << "event " << n << " arrived " << times << " times";
        if (accepted.contains(n)) continue;
        // A process submits one event at a time, so only the one that the kill cut short may arrive unreported.
        const long long slotStart = n / kNumbersPerSlot * kNumbersPerSlot;
        const auto next = accepted.lower_bound(slotStart + kNumbersPerSlot);
        const long long expected =
            next == accepted.begin() || *std::prev(next) < slotStart ? slotStart : *std::prev(next) + 1;
        EXPECT_EQ(n, expected) << "event " << n << " arrived, but its process never submitted it";
    }
    EXPECT_EQ(instanceFolders(guid), 1u);

    std::error_code ignored;
    std::filesystem::remove_all(dataRoot() / guid, ignored);
}

TEST(Kills, EveryAcceptedEventArrivesOnceAndOneFolderRemains) {
    killWavesAndDeliver(false);
}

// The same while part files fail now and then: 10 % of their opens with EMFILE, 3 % with EACCES, and 20 % of
// their deletions; the last process, which sends them, meets no such failure.
TEST(Kills, EveryAcceptedEventArrivesOnceWhilePartFilesFailNowAndThen) {
#ifdef _WIN32
    GTEST_SKIP() << "failing part files are injected through LD_PRELOAD, which only Linux has";
#else
    if (!isIsolatedRun()) {
        std::string asanOptions = "verify_asan_link_order=0";
        if (const char* given = std::getenv("ASAN_OPTIONS")) asanOptions = std::string(given) + ":" + asanOptions;
        expectPassesIsolated({{"LD_PRELOAD", programBeside("busy_part_preload.so").string()},
                              {"ASAN_OPTIONS", asanOptions},
                              {kFlakyParts, "10,3,20"}},
                             std::chrono::seconds(400));
        return;
    }
    killWavesAndDeliver(true);
#endif
}

}  // namespace
}  // namespace corvane::test
