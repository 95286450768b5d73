#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api_support.h"
#include "corvane/corvane.h"
#include "delivered_numbers.h"
#include "fake_host.h"
#include "isolated_run.h"
#include "support/wait.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace corvane::test {
namespace {

constexpr auto kScenarioDeadline = std::chrono::seconds(120);
constexpr auto kDeliveryDeadline = std::chrono::seconds(30);
constexpr std::int64_t kEvents = 20;

// Small parts, so that the events span several.
constexpr const char* kRotationSize = "3000";

// The part files of a configuration's queues: files named by GUID text beside a manifest.
std::vector<std::filesystem::path> partFiles(const std::string& guid) {
    std::vector<std::filesystem::path> parts;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataRoot() / guid, ignored)) {
        const std::filesystem::path& path = entry.path();
        if (entry.is_regular_file() && path.filename().string().size() == 36 &&
            std::filesystem::exists(path.parent_path() / "manifest")) {
            parts.push_back(path);
        }
    }
    return parts;
}

// Registers the scenarios' configuration, with parts small enough that their events span several.
void configure(const std::string& guid) {
    ASSERT_EQ(corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_STAGE, "busy-part", "key",
                                      CORVANE_SOURCE_TYPE_COMPONENT, CORVANE_SOURCE_CATEGORY_DESKTOP,
                                      CORVANE_CONSENT_DEFAULT),
              0);
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_EVENT_FILE_ROTATION_SIZE, kRotationSize), 0);
}

// Starts an instance, stores the events numbered `first` to `first + kEvents - 1` of `type` and stops it.
void storeNumbered(const std::string& guid, const char* type, std::int64_t first) {
    corvane_IngestInstance* instance = nullptr;
    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    for (std::int64_t n = first; n < first + kEvents; ++n) {
        const std::string event = R"({"event.type":")" + std::string(type) + R"(","n":)" + std::to_string(n) + "}";
        ASSERT_EQ(corvane_ingest_submitAnonEvent(instance, event.c_str(), 1), 0);
    }
    ASSERT_EQ(corvane_ingest_stop(instance), 0);
}

// Sends what the instance holds once it is online, stops it and goes offline.
void flushAndStop(FakeHost& host, corvane_IngestInstance* instance) {
    EXPECT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance, nullptr, nullptr) == 0; }, kDeliveryDeadline));
    EXPECT_EQ(corvane_ingest_stop(instance), 0);
    EXPECT_EQ(corvane_offline(), 0);
    host.join();
}

// Initialises the library with the scenarios' configuration and leaves the folders of three ended instances, the
// k-th holding the events numbered from k * 100 as ".k": hidden from the next start, which would take it as its own.
// The orphan looks at its queues five times a second, so that it soon finds what is left.
void leaveEndedFolders(const std::string& guid) {
    ASSERT_NO_FATAL_FAILURE(configure(guid));
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "200"), 0);
    ASSERT_EQ(corvane_init(), 0);
    const std::filesystem::path folders = dataRoot() / guid / "v1";
    for (std::int64_t k = 0; k < 3; ++k) {
        ASSERT_NO_FATAL_FAILURE(storeNumbered(guid, "ended", k * 100));
        std::filesystem::rename(folders / "0", folders / ("." + std::to_string(k)));
    }
}

// What the scenario does to the part files while the instance starts again: `hold` before, `release` after.
struct BusyParts {
    std::function<void(const std::vector<std::filesystem::path>&)> hold;
    std::function<void()> release;
};

// Stores numbered events offline and stops; starts again while the part files cannot be opened, then lets them
// be opened: every event arrives exactly once, and a later start sends nothing more.
void runWithBusyParts(const BusyParts& busy) {
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_NO_FATAL_FAILURE(configure(guid));
    ASSERT_EQ(corvane_init(), 0);

    ASSERT_NO_FATAL_FAILURE(storeNumbered(guid, "waiting", 0));
    const std::vector<std::filesystem::path> parts = partFiles(guid);
    ASSERT_GE(parts.size(), 3u) << "the events should span several parts";

    busy.hold(parts);
    corvane_IngestInstance* instance = nullptr;
    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    busy.release();
    ASSERT_EQ(corvane_online(), 0);
    // Refused until the instance has seen the session go online, and failing while a part cannot be read.
    EXPECT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance, nullptr, nullptr) == 0; }, kDeliveryDeadline));
    EXPECT_EQ(corvane_ingest_stop(instance), 0);

    const std::size_t afterwards = host.requestCount();
    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    flushAndStop(host, instance);

    const std::map<std::int64_t, int> delivered = deliveredNumbers(host);
    for (std::int64_t n = 0; n < kEvents; ++n) {
        EXPECT_EQ(delivered.contains(n) ? delivered.at(n) : 0, 1) << "event " << n;
    }
    EXPECT_TRUE(deliveredNumbers(host, afterwards).empty()) << "a later start sent stored events again";
    std::error_code ignored;
    std::filesystem::remove_all(dataRoot() / guid, ignored);
}

// The part files of a configuration's anon queues.
std::vector<std::filesystem::path> anonParts(const std::string& guid) {
    std::vector<std::filesystem::path> parts = partFiles(guid);
    std::erase_if(parts, [](const auto& part) { return part.parent_path().filename() != "anon_events"; });
    return parts;
}

#ifdef _WIN32
// A file opened for reading that nobody else may open while this is held.
class HeldWithoutSharing {
public:
    explicit HeldWithoutSharing(const std::filesystem::path& file)
        : handle_(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldWithoutSharing() {
        if (held()) CloseHandle(handle_);
    }
    HeldWithoutSharing(const HeldWithoutSharing&) = delete;
    HeldWithoutSharing& operator=(const HeldWithoutSharing&) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};
#else
// Runs the calling test again in a process of its own, with the interposer in front of the C library; answers
// true inside that process.
bool insideInterposedRun() {
    if (isIsolatedRun()) return true;
    // Every sanitizer runtime wants to come first; this library only forwards calls and may go before it.
    std::string asanOptions = "verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asanOptions = std::string(given) + ":" + asanOptions;
    expectPassesIsolated(
        {{"LD_PRELOAD", programBeside("busy_part_preload.so").string()}, {"ASAN_OPTIONS", asanOptions}},
        kScenarioDeadline);
    return false;
}

// One of the interposer's controls (busy_part_preload.c).
template <typename Function>
Function* control(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}
#endif

TEST(BusyPartFile, OpensThatFailWithTooManyOpenFilesLoseNoEvent) {
#ifdef _WIN32
    GTEST_SKIP() << "failing opens are injected through LD_PRELOAD, which only Linux has";
#else
    if (!insideInterposedRun()) return;
    auto* failOpens = control<void(int)>("failPartFileOpens");
    auto* failedOpens = control<int()>("failedPartFileOpens");
    ASSERT_TRUE(failOpens != nullptr && failedOpens != nullptr) << "the interposer is not loaded";
    int expected = 0;
    runWithBusyParts({[&](const std::vector<std::filesystem::path>& parts) {
                          // Each part fails once at the start, and the first one tried after it once more.
                          expected = static_cast<int>(parts.size());
                          failOpens(expected + 1);
                      },
                      [] {}});
    EXPECT_EQ(failedOpens(), expected + 1);
#endif
}

// Parts that an earlier process left and that never open, in an anon folder that they alone take past its limit:
// the new events take their place, and the newest are the ones sent.
TEST(BusyPartFile, PartsThatNeverOpenAreDroppedFirstAtTheFolderLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "refused opens are injected through LD_PRELOAD, which only Linux has";
#else
    if (!insideInterposedRun()) return;
    auto* refuse = control<void(const char*)>("refusePartFile");
    auto* refuseNone = control<void()>("refuseNoPartFile");
    ASSERT_TRUE(refuse != nullptr && refuseNone != nullptr) << "the interposer is not loaded";
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_NO_FATAL_FAILURE(configure(guid));
    ASSERT_EQ(corvane_init(), 0);
    const auto submit = [](corvane_IngestInstance* instance, std::int64_t n, std::size_t padding) {
        const std::string event =
            R"({"event.type":"refused","n":)" + std::to_string(n) + R"(,"pad":")" + std::string(padding, 'p') + "\"}";
        return corvane_ingest_submitAnonEvent(instance, event.c_str(), 1);
    };
    const std::filesystem::path queue = dataRoot() / guid / "v1" / "0" / "anon_events";
    const auto partsOfQueue = [&] {
        std::vector<std::filesystem::path> parts;
        for (const auto& entry : std::filesystem::directory_iterator(queue)) {
            if (entry.path().filename() != "manifest") parts.push_back(entry.path());
        }
        return parts;
    };

    // Five parts of one event each.
    corvane_IngestInstance* instance = nullptr;
    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    for (std::int64_t n = 100; n < 105; ++n) ASSERT_EQ(submit(instance, n, 1800), 0);
    ASSERT_EQ(corvane_ingest_stop(instance), 0);
    const std::vector<std::filesystem::path> refused = partsOfQueue();
    ASSERT_EQ(refused.size(), 5u);
    for (const auto& part : refused) refuse(part.filename().string().c_str());

    constexpr std::uint64_t kFolderSize = 10000;
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_EVENT_FOLDER_SIZE, std::to_string(kFolderSize).c_str()),
              0);
    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    constexpr std::int64_t kEvents = 30;
    for (std::int64_t n = 0; n < kEvents; ++n) ASSERT_EQ(submit(instance, n, 400), 0);
    std::uint64_t bytes = 0;
    for (const auto& part : partsOfQueue()) bytes += std::filesystem::file_size(part);
    // Between purges, the newest part comes on top of the limit.
    EXPECT_LE(bytes, kFolderSize + 3144);
    for (const auto& part : refused) EXPECT_FALSE(std::filesystem::exists(part)) << part;

    refuseNone();
    ASSERT_EQ(corvane_online(), 0);
    flushAndStop(host, instance);

    // The newest events, each once.
    const std::map<std::int64_t, int> delivered = deliveredNumbers(host);
    ASSERT_GE(delivered.size(), 6u);
    std::int64_t expected = kEvents - static_cast<std::int64_t>(delivered.size());
    for (const auto& [n, times] : delivered) {
        EXPECT_EQ(n, expected++);
        EXPECT_EQ(times, 1) << "event " << n;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dataRoot() / guid, ignored);
#endif
}

// A part that never opens: the flush sends the others and then says that what is left cannot be sent now, and the
// part is logged once, not at every flush.
TEST(BusyPartFile, APartThatNeverOpensIsLoggedOnceAndItsEventsCannotBeFlushedNow) {
#ifndef _WIN32
    if (!insideInterposedRun()) return;
    auto* refuse = control<void(const char*)>("refusePartFile");
    ASSERT_TRUE(refuse != nullptr) << "the interposer is not loaded";
#endif
    useProcessHome();
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_NO_FATAL_FAILURE(configure(guid));
    ASSERT_EQ(corvane_init(), 0);

    ASSERT_NO_FATAL_FAILURE(storeNumbered(guid, "refused", 0));
    const std::vector<std::filesystem::path> parts = anonParts(guid);
    ASSERT_GE(parts.size(), 2u);
    const std::string refused = parts.front().filename().string();
#ifdef _WIN32
    const HeldWithoutSharing held(parts.front());
    ASSERT_TRUE(held.held()) << parts.front().string();
#else
    refuse(refused.c_str());
#endif

    corvane_IngestInstance* instance = nullptr;
    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    ASSERT_EQ(corvane_online(), 0);
    // Refused until the instance has seen the session go online; the first flush after that sends the others.
    EXPECT_TRUE(waitUntil(
        [&] {
            corvane_ingest_flush(instance, nullptr, nullptr);
            return !deliveredNumbers(host).empty();
        },
        kDeliveryDeadline));
    const std::size_t linesBefore = log.lines().size();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(corvane_ingest_flush(instance, nullptr, nullptr), CORVANE_ERROR_PRECONDITION_FAILED);
    // Nor does each of those flushes write error lines of its own: a host that flushes in a loop would fill its log.
    std::vector<std::string> flushErrors;
    const std::vector<HostLogLine> afterwards = log.lines();
    for (std::size_t i = linesBefore; i < afterwards.size(); ++i) {
        const HostLogLine& line = afterwards[i];
        if (line.level <= CORVANE_LOG_ERROR && line.text.find(refused) == std::string::npos)
            flushErrors.push_back(line.text);
    }
    EXPECT_TRUE(flushErrors.empty()) << flushErrors.size() << " lines: " << ::testing::PrintToString(flushErrors);
    EXPECT_EQ(corvane_ingest_stop(instance), 0);
    EXPECT_EQ(corvane_offline(), 0);
    host.join();

    std::size_t lines = 0;
    for (const auto& line : log.lines())
        lines += line.level <= CORVANE_LOG_ERROR && line.text.find(refused) != std::string::npos;
    EXPECT_LE(lines, 2u);
    for (const auto& [n, times] : deliveredNumbers(host)) EXPECT_EQ(times, 1) << "event " << n;
    std::error_code ignored;
    std::filesystem::remove_all(dataRoot() / guid, ignored);
}

// The only part fails its reads once loaded, and can be neither deleted nor made anew: the events that follow go to
// a new part and are sent.
TEST(BusyPartFile, SubmitsAfterAPartThatCouldNotBeMadeAnewAreStoredInANewOne) {
#ifdef _WIN32
    GTEST_SKIP() << "failing reads are injected through LD_PRELOAD, which only Linux has";
#else
    if (!insideInterposedRun()) return;
    auto* breakPart = control<void(const char*)>("breakPartFile");
    auto* refuseNone = control<void()>("refuseNoPartFile");
    ASSERT_TRUE(breakPart != nullptr && refuseNone != nullptr) << "the interposer is not loaded";
    useProcessHome();
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_NO_FATAL_FAILURE(configure(guid));
    ASSERT_EQ(corvane_init(), 0);
    const auto submit = [](corvane_IngestInstance* instance, std::int64_t n) {
        const std::string event = R"({"event.type":"broken","n":)" + std::to_string(n) + "}";
        return corvane_ingest_submitAnonEvent(instance, event.c_str(), 1);
    };

    corvane_IngestInstance* instance = nullptr;
    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    ASSERT_EQ(submit(instance, 0), 0);
    ASSERT_EQ(corvane_ingest_stop(instance), 0);
    const std::vector<std::filesystem::path> parts = anonParts(guid);
    ASSERT_EQ(parts.size(), 1u);

    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    breakPart(parts[0].filename().string().c_str());
    ASSERT_EQ(corvane_online(), 0);
    // The flush meets the damage, which costs the event in the part.
    EXPECT_TRUE(waitUntil(
        [&] {
            corvane_ingest_flush(instance, nullptr, nullptr);
            return log.contains("truncate file: cannot make it anew");
        },
        kDeliveryDeadline));
    for (std::int64_t n = 1; n <= 3; ++n) EXPECT_EQ(submit(instance, n), 0) << n;
    refuseNone();
    flushAndStop(host, instance);
    EXPECT_EQ(deliveredNumbers(host), (std::map<std::int64_t, int>{{1, 1}, {2, 1}, {3, 1}}));
    std::error_code ignored;
    std::filesystem::remove_all(dataRoot() / guid, ignored);
#endif
}

// Three ended instances left their folders; a part of the first one claimed never opens. What can be sent of that
// folder is sent, and the other two are sent and deleted all the same.
TEST(BusyPartFile, APartThatNeverOpensHoldsBackNoOtherFolderOfEndedInstances) {
#ifdef _WIN32
    GTEST_SKIP() << "refused opens are injected through LD_PRELOAD, which only Linux has";
#else
    if (!insideInterposedRun()) return;
    auto* refuse = control<void(const char*)>("refusePartFile");
    auto* refuseNone = control<void()>("refuseNoPartFile");
    ASSERT_TRUE(refuse != nullptr && refuseNone != nullptr) << "the interposer is not loaded";
    useProcessHome();
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_NO_FATAL_FAILURE(leaveEndedFolders(guid));
    const std::filesystem::path folders = dataRoot() / guid / "v1";
    // The oldest part: the manifest's first record, which no pop has moved, lies right after the header and its
    // length.
    std::string oldest(36, '\0');
    {
        std::ifstream manifest(folders / ".0" / "anon_events" / "manifest", std::ios::binary);
        manifest.seekg(144 + 4);
        manifest.read(oldest.data(), static_cast<std::streamsize>(oldest.size()));
    }
    ASSERT_TRUE(std::filesystem::exists(folders / ".0" / "anon_events" / oldest)) << oldest;
    ASSERT_GE(std::distance(std::filesystem::directory_iterator(folders / ".0" / "anon_events"), {}), 3);
    refuse(oldest.c_str());

    corvane_IngestInstance* instance = nullptr;
    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    // The folder with the refused part is claimed first, while it is the only one.
    std::filesystem::rename(folders / ".0", folders / "1");
    ASSERT_EQ(corvane_online(), 0);
    EXPECT_TRUE(waitUntil(
        [&] { return log.contains("Open pipeline: num_events=") && log.contains("name=orphan.anon_events.1."); },
        kDeliveryDeadline));
    std::filesystem::rename(folders / ".1", folders / "2");
    std::filesystem::rename(folders / ".2", folders / "3");

    const auto sent = [&](std::int64_t k) {
        const std::map<std::int64_t, int> delivered = deliveredNumbers(host);
        for (std::int64_t n = k * 100; n < k * 100 + kEvents; ++n) {
            if (!delivered.contains(n)) return false;
        }
        return true;
    };
    EXPECT_TRUE(waitUntil([&] { return sent(1) && sent(2); }, kDeliveryDeadline));
    EXPECT_TRUE(
        waitUntil([&] { return !std::filesystem::exists(folders / "2") && !std::filesystem::exists(folders / "3"); },
                  kDeliveryDeadline));
    EXPECT_TRUE(std::filesystem::exists(folders / "1" / "anon_events" / oldest));
    EXPECT_EQ(corvane_ingest_stop(instance), 0);
    EXPECT_EQ(corvane_offline(), 0);
    host.join();
    refuseNone();

    const std::map<std::int64_t, int> delivered = deliveredNumbers(host);
    for (const auto& [n, times] : delivered) EXPECT_EQ(times, 1) << "event " << n;
    // Of the first folder, the events of its other parts.
    EXPECT_TRUE(delivered.contains(kEvents - 1));
    EXPECT_FALSE(delivered.contains(0));
    std::error_code ignored;
    std::filesystem::remove_all(dataRoot() / guid, ignored);
#endif
}

// Part files that the library cannot open for a while: refused ones it can still delete, stuck ones it cannot.
// Linux has the interposer for them, Windows a handle that shares delete access only, or nothing.
class PartHolds {
public:
    PartHolds(const PartHolds&) = delete;
    PartHolds& operator=(const PartHolds&) = delete;
    PartHolds() {
#ifndef _WIN32
        refuse_ = control<void(const char*)>("refusePartFile");
        stick_ = control<void(const char*)>("breakPartFile");
        release_ = control<void()>("refuseNoPartFile");
        EXPECT_TRUE(refuse_ != nullptr && stick_ != nullptr && release_ != nullptr) << "the interposer is not loaded";
#endif
    }
    ~PartHolds() {
        release();
    }

    void refuse(const std::filesystem::path& part) {
#ifdef _WIN32
        hold(part, FILE_SHARE_DELETE);
#else
        refuse_(part.filename().string().c_str());
#endif
    }
    // One part at a time.
    void stick(const std::filesystem::path& part) {
#ifdef _WIN32
        hold(part, 0);
#else
        stick_(part.filename().string().c_str());
#endif
    }
    void release() {
#ifdef _WIN32
        for (const HANDLE handle : held_) CloseHandle(handle);
        held_.clear();
#else
        if (release_ != nullptr) release_();
#endif
    }

private:
#ifdef _WIN32
    void hold(const std::filesystem::path& part, DWORD sharing) {
        const HANDLE handle =
            CreateFileW(part.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << part.string();
        held_.push_back(handle);
    }
    std::vector<HANDLE> held_;
#else
    void (*refuse_)(const char*) = nullptr;
    void (*stick_)(const char*) = nullptr;
    void (*release_)() = nullptr;
#endif
};

// On Linux the calling test runs again in a process with the interposer: answers false outside that process.
bool partsCanBeHeld() {
#ifdef _WIN32
    return true;
#else
    return insideInterposedRun();
#endif
}

// Numbered anon events of about 2 KB, one to a part.
int submitLarge(corvane_IngestInstance* instance, std::int64_t n) {
    const std::string event =
        R"({"event.type":"large","n":)" + std::to_string(n) + R"(,"pad":")" + std::string(1800, 'p') + "\"}";
    return corvane_ingest_submitAnonEvent(instance, event.c_str(), 1);
}

std::filesystem::path anonQueue(const std::string& guid) {
    return dataRoot() / guid / "v1" / "0" / "anon_events";
}

// The part files that a queue's manifest lists, oldest first, as long as no part has left it: the records follow
// the header one after the other, each a length and a name.
std::vector<std::filesystem::path> listedParts(const std::filesystem::path& queue) {
    std::vector<std::filesystem::path> parts;
    std::ifstream manifest(queue / "manifest", std::ios::binary);
    manifest.seekg(144);
    for (;;) {
        unsigned char length[4] = {};
        std::string name(36, '\0');
        if (!manifest.read(reinterpret_cast<char*>(length), 4) || length[0] != 36 || length[1] != 0 ||
            !manifest.read(name.data(), 36) || name.find('\0') != std::string::npos) {
            return parts;
        }
        parts.push_back(queue / name);
    }
}

std::uint64_t folderBytes(const std::filesystem::path& queue) {
    std::uint64_t bytes = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(queue, ignored)) {
        if (entry.path().filename() != "manifest") bytes += entry.file_size(ignored);
    }
    return bytes;
}

// A configuration whose anon queue an earlier start left with the events numbered 0 to `count - 1`, one to a part.
struct LeftParts {
    std::string guid = freshGuid();
    std::vector<std::filesystem::path> parts;

    void store(std::int64_t count, std::uint64_t folderSize) {
        ASSERT_NO_FATAL_FAILURE(configure(guid));
        ASSERT_EQ(corvane_init(), 0);
        corvane_IngestInstance* instance = nullptr;
        ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
        for (std::int64_t n = 0; n < count; ++n) ASSERT_EQ(submitLarge(instance, n), 0);
        ASSERT_EQ(corvane_ingest_stop(instance), 0);
        parts = listedParts(anonQueue(guid));
        ASSERT_EQ(parts.size(), static_cast<std::size_t>(count));
        ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_EVENT_FOLDER_SIZE, std::to_string(folderSize).c_str()),
                  0);
    }
    ~LeftParts() {
        std::error_code ignored;
        std::filesystem::remove_all(dataRoot() / guid, ignored);
    }
};

void flushDone(corvane_IngestInstance*, int code, void* context) {
    static_cast<std::atomic<int>*>(context)->store(code);
}

// The oldest part cannot be opened, so the first batch comes from the part after it; while that batch is posted,
// two more submits start new parts, and the purge before the second drops the oldest part.
struct PurgeWhileABatchIsPosted {
    FakeHost host{libraryEntryPoints()};
    LeftParts left;
    PartHolds holds;
    corvane_IngestInstance* instance = nullptr;

    // `answer` ends the held requests.
    void run(const std::function<void(std::size_t)>& answer) {
        ASSERT_NO_FATAL_FAILURE(left.store(2, 7000));  // two parts of 3144 bytes fit, three do not
        LogRecorder log;
        holds.refuse(left.parts[0]);
        host.setScript({.delivery = Delivery::held});
        ASSERT_EQ(corvane_ingest_start(left.guid.c_str(), nullptr, nullptr, &instance), 0);
        ASSERT_EQ(corvane_online(), 0);
        // Requests posted before the anon queue's batch are answered; that one is held.
        std::atomic<int> flushed{-1};
        bool flushing = false;
        std::size_t answered = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::size_t posted = host.requestCount();
                for (const auto& line : log.find("Http request (sync): name=")) {
                    if (line.text.find("anon_events") != std::string::npos) return true;
                }
                for (; answered < posted; ++answered) answer(answered);
                if (!flushing || flushed.load() != -1) {
                    flushed = -1;
                    flushing = corvane_ingest_flush(instance, &flushDone, &flushed) == 0;
                }
                return false;
            },
            kDeliveryDeadline));
        ASSERT_EQ(submitLarge(instance, 2), 0);
        ASSERT_EQ(submitLarge(instance, 3), 0);
#ifndef _WIN32
        // On Windows the name stays until the holder lets the file go.
        EXPECT_FALSE(std::filesystem::exists(left.parts[0])) << "the purge should drop the oldest part";
#endif
        EXPECT_TRUE(waitUntil(
            [&] {
                for (; answered < host.requestCount(); ++answered) answer(answered);
                return flushed.load() != -1;
            },
            kDeliveryDeadline));
    }
};

// The batch that was posted while the purge ran leaves its queue once it is delivered, and is not posted again.
TEST(BusyPartFile, ABatchPostedWhileAPurgeDropsAnOlderPartIsSentOnce) {
    if (!partsCanBeHeld()) return;
    useProcessHome();
    PurgeWhileABatchIsPosted scene;
    ASSERT_NO_FATAL_FAILURE(scene.run([&](std::size_t i) { scene.host.release(i); }));
    scene.host.setScript({});
    flushAndStop(scene.host, scene.instance);
    EXPECT_EQ(deliveredNumbers(scene.host), (std::map<std::int64_t, int>{{1, 1}, {2, 1}, {3, 1}}));
}

// A part that a purge dropped leaves the manifest too: the next start does not make it anew.
TEST(BusyPartFile, APartThatAPurgeDroppedIsNotMadeAnewAtTheNextStart) {
    if (!partsCanBeHeld()) return;
    useProcessHome();
    PurgeWhileABatchIsPosted scene;
    ASSERT_NO_FATAL_FAILURE(
        scene.run([&](std::size_t i) { scene.host.complete(i, CORVANE_HTTP_ERROR_NON_RETRIABLE); }));
    EXPECT_EQ(corvane_ingest_stop(scene.instance), 0);
    EXPECT_EQ(corvane_offline(), 0);
    scene.holds.release();

    ASSERT_EQ(corvane_ingest_start(scene.left.guid.c_str(), nullptr, nullptr, &scene.instance), 0);
    EXPECT_FALSE(std::filesystem::exists(scene.left.parts[0]));
    EXPECT_LE(folderBytes(anonQueue(scene.left.guid)), 3u * 3144);
    EXPECT_EQ(corvane_ingest_stop(scene.instance), 0);
    scene.host.join();
}

// An old part that can be neither opened nor deleted costs only its own bytes: the folder stays within its limit
// beside it, and once it is released the newest events that the limit holds are sent, each once.
TEST(BusyPartFile, APartThatCanBeNeitherOpenedNorDeletedCostsOnlyItsOwnBytes) {
    if (!partsCanBeHeld()) return;
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    LeftParts left;
    constexpr std::uint64_t kFolderSize = 10000;
    ASSERT_NO_FATAL_FAILURE(left.store(1, kFolderSize));
    PartHolds holds;
    holds.stick(left.parts[0]);
    const std::filesystem::path queue = anonQueue(left.guid);
    corvane_IngestInstance* instance = nullptr;
    ASSERT_EQ(corvane_ingest_start(left.guid.c_str(), nullptr, nullptr, &instance), 0);
    constexpr std::int64_t kEvents = 40;
    std::uint64_t most = 0;
    for (std::int64_t n = 1; n <= kEvents; ++n) {
        ASSERT_EQ(submitLarge(instance, n), 0);
        most = std::max(most, folderBytes(queue));
    }
    // The stuck part, the limit, and the newest part, which comes on top of the limit between purges.
    EXPECT_LE(most, 3144 + kFolderSize + 3144);
    EXPECT_TRUE(std::filesystem::exists(left.parts[0]));

    holds.release();
    ASSERT_EQ(submitLarge(instance, kEvents + 1), 0);
    ASSERT_EQ(corvane_online(), 0);
    flushAndStop(host, instance);
    const std::map<std::int64_t, int> delivered = deliveredNumbers(host);
    // Three parts within the limit, and the newest one.
    std::map<std::int64_t, int> newest;
    for (std::int64_t n = kEvents - 2; n <= kEvents + 1; ++n) newest[n] = 1;
    EXPECT_EQ(delivered, newest);
}

// The manifest's order, not the files' times, tells which part is oldest: a newer part that cannot be opened is
// not dropped before the older events.
TEST(BusyPartFile, ANewerPartThatCannotBeOpenedIsNotDroppedBeforeOlderOnes) {
    if (!partsCanBeHeld()) return;
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    LeftParts left;
    // Five parts of 3144 bytes are over it, four are not.
    ASSERT_NO_FATAL_FAILURE(left.store(5, 15000));
    // Written in the same second as the oldest one, as parts filled in a burst are.
    std::filesystem::last_write_time(left.parts[2], std::filesystem::last_write_time(left.parts[0]));
    PartHolds holds;
    holds.refuse(left.parts[2]);
    corvane_IngestInstance* instance = nullptr;
    ASSERT_EQ(corvane_ingest_start(left.guid.c_str(), nullptr, nullptr, &instance), 0);
    ASSERT_EQ(submitLarge(instance, 5), 0);
    holds.release();
    ASSERT_EQ(corvane_online(), 0);
    flushAndStop(host, instance);
    EXPECT_EQ(deliveredNumbers(host), (std::map<std::int64_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
}

// Three ended instances left their folders, and a queue manifest of the first folder claimed cannot be opened for a
// while: `hold` makes it so before the session goes online, `release` ends it once the other two are gone. That
// claim is given up whole, the other two folders are sent and deleted all the same, and the first is claimed again
// soon and sent in the same run: every event once.
void runWithAManifestThatCannotBeOpenedAtItsClaim(const std::function<void(const std::filesystem::path&)>& hold,
                                                  const std::function<void()>& release) {
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_NO_FATAL_FAILURE(leaveEndedFolders(guid));
    const std::filesystem::path folders = dataRoot() / guid / "v1";
    corvane_IngestInstance* instance = nullptr;
    ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
    for (std::int64_t k = 0; k < 3; ++k)
        std::filesystem::rename(folders / ("." + std::to_string(k)), folders / std::to_string(k + 1));
    hold(folders);
    ASSERT_EQ(corvane_online(), 0);

    const auto gone = [&](const char* folder) { return !std::filesystem::exists(folders / folder); };
    EXPECT_TRUE(waitUntil([&] { return gone("2") && gone("3"); }, kDeliveryDeadline));
    release();
    EXPECT_TRUE(waitUntil([&] { return gone("1"); }, kDeliveryDeadline));
    EXPECT_EQ(corvane_ingest_stop(instance), 0);
    EXPECT_EQ(corvane_offline(), 0);
    host.join();

    const std::map<std::int64_t, int> delivered = deliveredNumbers(host);
    for (std::int64_t k = 0; k < 3; ++k) {
        for (std::int64_t n = k * 100; n < k * 100 + kEvents; ++n) {
            EXPECT_EQ(delivered.contains(n) ? delivered.at(n) : 0, 1) << "event " << n;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dataRoot() / guid, ignored);
}

TEST(BusyPartFile, AManifestThatFailsToOpenOnceAtAClaimHoldsBackNoFolderOfEndedInstances) {
#ifdef _WIN32
    std::vector<std::unique_ptr<HeldWithoutSharing>> held;
    runWithAManifestThatCannotBeOpenedAtItsClaim(
        [&](const std::filesystem::path& folders) {
            const std::filesystem::path manifest = folders / "1" / "anon_events" / "manifest";
            held.push_back(std::make_unique<HeldWithoutSharing>(manifest));
            ASSERT_TRUE(held.back()->held()) << manifest.string();
        },
        [&] { held.clear(); });
#else
    if (!insideInterposedRun()) return;
    auto* failOpens = control<void(int)>("failManifestOpens");
    auto* failedOpens = control<int()>("failedManifestOpens");
    ASSERT_TRUE(failOpens != nullptr && failedOpens != nullptr) << "the interposer is not loaded";
    runWithAManifestThatCannotBeOpenedAtItsClaim([&](const std::filesystem::path&) { failOpens(1); }, [] {});
    EXPECT_EQ(failedOpens(), 1);
#endif
}

TEST(BusyPartFile, PartsHeldWithoutSharingWhileTheInstanceStartsAreSentOnceReleased) {
#ifndef _WIN32
    GTEST_SKIP() << "only Windows lets a program open a file that nobody else may open";
#else
    std::vector<std::unique_ptr<HeldWithoutSharing>> held;
    runWithBusyParts({[&](const std::vector<std::filesystem::path>& parts) {
                          for (const std::filesystem::path& part : parts) {
                              held.push_back(std::make_unique<HeldWithoutSharing>(part));
                              ASSERT_TRUE(held.back()->held()) << part.string();
                          }
                      },
                      [&] { held.clear(); }});
#endif
}

}  // namespace
}  // namespace corvane::test
