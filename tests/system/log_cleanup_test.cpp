// The default logger's clean-up of a small log folder, through the exports: each clean-up is reported as a disk
// warning, and storing that warning writes log lines of its own, which must not set off the next clean-up, and
// which the idle folder still makes room for.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "api_support.h"
#include "corvane/corvane.h"
#include "fake_host.h"
#include "isolated_run.h"
#include "posted_events.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCaseVariable = "CORVANE_TEST_LOG_CLEANUP_CASE";

// Rotation size, folder size and level: small enough that every few lines begin a file (with a rotation size of
// 0, every line), and every file begun overflows the folder.
const struct Case {
    const char* rotationSize;
    const char* folderSize;
    int level;
} kCases[] = {{"500", "3000", CORVANE_LOG_INFO},
              {"500", "3000", CORVANE_LOG_TRACE},
              {"1000", "6000", CORVANE_LOG_DEBUG},
              {"0", "100000", CORVANE_LOG_TRACE}};

std::chrono::nanoseconds processCpuTime() {
#ifdef _WIN32
    FILETIME creation, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
#else
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
}

// The default logger's folder.
std::filesystem::path logFolder() {
#ifdef _WIN32
    const std::filesystem::path base = std::filesystem::temp_directory_path();
#else
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::filesystem::path base = cache != nullptr ? cache : "";
#endif
    return base / "Mervo" / "com.mervo.corvane";
}

// What the library has written to disk: the names of the log files, the size of those before the one being
// written, and the size of a configuration's data. The file being written grows up to its rotation size before the
// next one begins and the next clean-up runs, so the folder's limit holds for the files before it.
struct DiskState {
    std::set<std::string> logFiles;
    std::uintmax_t earlierLogBytes = 0;
    std::uintmax_t dataBytes = 0;
    bool operator==(const DiskState&) const = default;
};

DiskState diskState(const std::string& guid) {
    DiskState state;
    std::error_code error;
    // Named after the time they were begun, and so in that order by name.
    std::map<std::string, std::uintmax_t> logSizes;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder(), error)) {
        std::error_code gone;
        const std::uintmax_t size = entry.file_size(gone);
        logSizes[entry.path().filename().string()] = gone ? 0 : size;
        state.logFiles.insert(entry.path().filename().string());
    }
    if (!logSizes.empty()) logSizes.erase(std::prev(logSizes.end()));
    for (const auto& [name, size] : logSizes) state.earlierLogBytes += size;
    // Files held open without sharing (Windows) are passed over, not counted.
    for (auto entry = std::filesystem::recursive_directory_iterator(
             dataRoot() / guid, std::filesystem::directory_options::skip_permission_denied, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        std::error_code unread;
        const std::uintmax_t size = entry->is_regular_file(unread) ? entry->file_size(unread) : 0;
        if (!unread) state.dataBytes += size;
    }
    return state;
}

// Whether, before the deadline, a second passes in which the library begins no log file, stores nothing and
// spends almost no processor time (what a clean-up that feeds itself spends is the whole of a processor), with
// the log folder within its limit.
bool becomesIdle(const std::string& guid, std::uintmax_t logFolderLimit, std::chrono::seconds deadline) {
    constexpr auto kWindow = 1s;
    constexpr auto kMostBusy = 200ms;
    auto windowStart = std::chrono::steady_clock::now();
    DiskState before = diskState(guid);
    auto cpuBefore = processCpuTime();
    return waitUntil(
        [&] {
            if (std::chrono::steady_clock::now() - windowStart < kWindow) return false;
            const DiskState after = diskState(guid);
            const auto cpuAfter = processCpuTime();
            const bool idle =
                after == before && cpuAfter - cpuBefore < kMostBusy && after.earlierLogBytes <= logFolderLimit;
            if (!idle) {
                std::printf(
                    "busy: %zu log files (%ju bytes before the newest), %ju data bytes, %lld ms of processor "
                    "time\n",
                    after.logFiles.size(), after.earlierLogBytes, after.dataBytes,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(cpuAfter - cpuBefore).count()));
            }
            windowStart = std::chrono::steady_clock::now();
            before = after;
            cpuBefore = cpuAfter;
            return idle;
        },
        deadline);
}

// Whether an ingest post holds a disk warning of the log folder.
bool logWarningPosted(const FakeHost& host) {
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        const HostRequest request = host.request(i);
        if (!request.url.ends_with("/ingest") || !request.completion) continue;
        if (inflateBody(request.body).find(R"("event.error_type":"log")") != std::string::npos) return true;
    }
    return false;
}

void runCase(const Case& settings) {
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(nullptr, CORVANE_CONFIG_LOG_FILE_ROTATION_SIZE, settings.rotationSize), 0);
    ASSERT_EQ(corvane_setConfig(nullptr, CORVANE_CONFIG_LOG_FOLDER_SIZE, settings.folderSize), 0);
    ASSERT_EQ(corvane_setLogLevel(settings.level), 0);
    // The meta queue is sent on its timer once online; a flush would go on with what each post's lines report.
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "100"), 0);
    ASSERT_EQ(corvane_init(), 0);
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);

    const std::uintmax_t limit = std::stoull(settings.folderSize);
    EXPECT_TRUE(becomesIdle(guid, limit, 10s)) << "the clean-ups of the log folder go on by themselves";

    // The host's own lines still begin files whose clean-up is reported.
    for (int n = 0; n < 20; ++n) {
        const std::string event = R"({"event.type":"click","n":)" + std::to_string(n) + "}";
        ASSERT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), event.c_str(), 1), 0);
    }
    ASSERT_EQ(corvane_online(), 0);
    EXPECT_TRUE(waitUntil([&] { return logWarningPosted(host); })) << "no clean-up was reported";
    ASSERT_EQ(corvane_offline(), 0);
    EXPECT_TRUE(becomesIdle(guid, limit, 10s)) << "the clean-ups go on after the host's lines";

    // The warnings are stored on the logger's engine, beside the host's starts, stops and submits.
    std::atomic<bool> done{false};
    std::thread submitter([&] {
        for (int n = 0; !done; ++n) {
            const std::string event = R"({"event.type":"click","n":)" + std::to_string(n) + "}";
            corvane_ingest_submitAnonEvent(instance.handle(), event.c_str(), 1);
        }
    });
    for (int round = 0; round < 20; ++round) {
        StartedInstance other;
        EXPECT_EQ(other.result(), 0);
    }
    done = true;
    submitter.join();
}

TEST(LogCleanup, ReportingACleanUpCausesNoFurtherOneAndTheHostsLinesStillDo) {
    if (isIsolatedRun()) {
        const char* chosen = std::getenv(kCaseVariable);
        for (std::size_t i = 0; i < std::size(kCases); ++i) {
            if (chosen != nullptr && std::to_string(i) == chosen) runCase(kCases[i]);
        }
        return;
    }
    // The default logger is the library's only while no log callback was ever installed: each case runs in a
    // process of its own, with a log folder of its own.
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(testing::Message() << "rotation " << kCases[i].rotationSize << ", folder " << kCases[i].folderSize
                                        << ", level " << kCases[i].level);
        const std::filesystem::path temp =
            std::filesystem::temp_directory_path() / ("corvane-log-cleanup-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(temp);
        expectPassesIsolated({{kCaseVariable, std::to_string(i)},
                              {"TMPDIR", temp.string()},
                              {"TMP", temp.string()},
                              {"TEMP", temp.string()}},
                             std::chrono::seconds(90));
        std::error_code ignored;
        std::filesystem::remove_all(temp, ignored);
    }
}

}  // namespace
}  // namespace corvane::test
