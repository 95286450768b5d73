#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "api_support.h"
#include "corvane/corvane.h"
#include "delivered_numbers.h"
#include "fake_host.h"
#include "isolated_run.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

// The settings of the full-disk interposer (full_disk_preload.c).
constexpr const char* kFlagVariable = "CORVANE_TEST_FULL_DISK_FLAG";
constexpr const char* kRootVariable = "CORVANE_TEST_FULL_DISK_ROOT";

constexpr auto kScenarioDeadline = std::chrono::seconds(120);
constexpr auto kDeliveryDeadline = std::chrono::seconds(30);

// The interposer's switch: while its flag file exists, the disk below the root is full.
class Disk {
public:
    Disk() : flag_(std::getenv(kFlagVariable)), root_(std::getenv(kRootVariable)) {}

    void fill() { std::ofstream{flag_}; }
    void makeRoom() { std::filesystem::remove(flag_); }

    // Whether a write below the root fails, as it does while the disk is full and the interposer is loaded.
    bool refusesWrites() const {
        const std::filesystem::path probe = root_ / "probe";
        bool refused = false;
        {
            std::ofstream file(probe);
            file << "probe" << std::flush;
            refused = !file;
        }
        std::filesystem::remove(probe);
        return refused;
    }

private:
    std::filesystem::path flag_;
    std::filesystem::path root_;
};

// The scenario, in a process that runs with the interposer.
void runOnAFullDisk() {
    Disk disk;
    disk.fill();
    ASSERT_TRUE(disk.refusesWrites()) << "the full-disk interposer is not loaded";
    disk.makeRoom();
    ASSERT_FALSE(disk.refusesWrites());

    std::mt19937_64 random(scenarioSeed());
    const auto between = [&random](int low, int high) { return std::uniform_int_distribution(low, high)(random); };

    useProcessHome();
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_STAGE, "full-disk", "key",
                                      CORVANE_SOURCE_TYPE_COMPONENT, CORVANE_SOURCE_CATEGORY_DESKTOP,
                                      CORVANE_CONSENT_DEFAULT),
              0);
    // Small parts, so that the disk also fills up while a new part or a longer manifest is being made.
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_EVENT_FILE_ROTATION_SIZE, "4096"), 0);
    ASSERT_EQ(corvane_init(), 0);

    corvane_IngestInstance* instance = nullptr;
    const auto start = [&] { return corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance) == 0; };
    std::set<std::int64_t> accepted;
    std::set<std::int64_t> refused;
    std::int64_t next = 0;
    const auto submit = [&](int expected) {
        const std::int64_t n = next++;
        const std::string event = R"({"event.type":"filling","n":)" + std::to_string(n) + "}";
        const int result = corvane_ingest_submitAnonEvent(instance, event.c_str(), 1);
        (result == 0 ? accepted : refused).insert(n);
        EXPECT_EQ(result, expected) << "event " << n;
    };

    // Offline, so that everything accepted stays stored: the disk fills and empties again between submits, and
    // the instance stops and starts while it is full.
    ASSERT_TRUE(start());
    for (int round = 0; round < 8; ++round) {
        for (int i = between(1, 30); i > 0; --i) submit(0);
        disk.fill();
        for (int i = between(1, 5); i > 0; --i) submit(CORVANE_ERROR_DISK_FULL);
        if (between(0, 1) == 1) {
            EXPECT_EQ(corvane_ingest_stop(instance), 0);
            ASSERT_TRUE(start());
            submit(CORVANE_ERROR_DISK_FULL);
        }
        disk.makeRoom();
    }

    // The disk fills while the stored events go out: the host receives batches that cannot be taken out of the
    // queue, which go out again later.
    disk.fill();
    ASSERT_EQ(corvane_online(), 0);
    // Refused until the instance has seen the session go online.
    int flushed = CORVANE_ERROR_PRECONDITION_FAILED;
    EXPECT_TRUE(waitUntil(
        [&] {
            return (flushed = corvane_ingest_flush(instance, nullptr, nullptr)) != CORVANE_ERROR_PRECONDITION_FAILED;
        },
        kDeliveryDeadline));
    EXPECT_NE(flushed, 0) << "a flush whose batches stayed queued succeeded";
    // The host notes the end of a request once its completion call has returned, which may be after the flush.
    EXPECT_TRUE(waitUntil([&] { return !deliveredNumbers(host).empty(); })) << "no batch went out";
    submit(CORVANE_ERROR_DISK_FULL);
    EXPECT_EQ(corvane_ingest_stop(instance), 0);

    // Space returns.
    disk.makeRoom();
    const std::size_t afterFull = host.requestCount();
    ASSERT_TRUE(start());
    EXPECT_TRUE(waitUntil([&] { return corvane_ingest_flush(instance, nullptr, nullptr) == 0; }, kDeliveryDeadline));
    EXPECT_EQ(corvane_ingest_stop(instance), 0);
    EXPECT_EQ(corvane_offline(), 0);
    host.join();

    const std::map<std::int64_t, int> all = deliveredNumbers(host);
    const std::map<std::int64_t, int> later = deliveredNumbers(host, afterFull);
    for (const std::int64_t n : accepted) {
        EXPECT_TRUE(all.contains(n)) << "accepted event " << n << " never arrived";
        // A batch that went out while the disk was full stayed queued and may go out again, once.
        EXPECT_LE(later.contains(n) ? later.at(n) : 0, 1) << "event " << n << " arrived twice once there was room";
    }
    for (const std::int64_t n : refused) EXPECT_EQ(all.count(n), 0u) << "refused event " << n << " arrived";
    std::printf("accepted=%zu refused=%zu posts=%zu\n", accepted.size(), refused.size(), host.requestCount());
}

TEST(FullDisk, SubmitsFailWhileTheDiskIsFullAndEveryAcceptedEventArrivesOnceThereIsRoom) {
    if (isIsolatedRun()) {
        runOnAFullDisk();
        return;
    }
#ifndef __linux__
    GTEST_SKIP() << "a full disk is injected through LD_PRELOAD, which only Linux has";
#else
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("corvane-full-disk-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root);
    // Every sanitizer runtime wants to come first; this library only forwards calls and may go before it.
    std::string asanOptions = "verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asanOptions = std::string(given) + ":" + asanOptions;
    expectPassesIsolated({{"LD_PRELOAD", programBeside("full_disk_preload.so").string()},
                          {"ASAN_OPTIONS", asanOptions},
                          {kFlagVariable, (root / "full").string()},
                          {kRootVariable, root.string()},
                          // The child's data and logs live below the root.
                          {"TMPDIR", root.string()}},
                         kScenarioDeadline);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
#endif
}

}  // namespace
}  // namespace corvane::test
