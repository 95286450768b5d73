#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api_support.h"
#include "corvane/corvane.h"
#include "delivered_numbers.h"
#include "fake_host.h"
#include "isolated_run.h"
#include "support/wait.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kScenarioDeadline = std::chrono::seconds(120);
constexpr auto kDeliveryDeadline = std::chrono::seconds(30);
constexpr int kRounds = 6;
// The numbers of the events submitted after the damage start here.
constexpr std::int64_t kAfterDamage = 1000000;
// More than any event or batch of this scenario needs, and far less than a length read from damaged bytes.
constexpr std::uint64_t kAllocationCap = std::uint64_t{1} << 30;

// What a queue file looks like on disk: a preamble of magic, active-slot byte and two header slots of eight
// little-endian 64-bit fields, then the records, each a 32-bit length and its bytes.
constexpr std::size_t kSlotByte = 8;
constexpr std::size_t kPreamble = 144;
constexpr std::size_t kFieldCount = 8;
enum Field { recordsBeforeWrap, ringCount, overflowCount, readOffset, writeOffset, ringEnd, overflowEnd, capacity };

using Bytes = std::vector<unsigned char>;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::size_t activeHeader(const Bytes& file) {
    return 16 + 8 * kFieldCount * (file[kSlotByte] & 1);
}

std::uint64_t readNumber(const Bytes& file, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < size; ++b) value |= std::uint64_t{file[at + b]} << (8 * b);
    return value;
}

void writeNumber(Bytes& file, std::size_t at, std::size_t size, std::uint64_t value) {
    for (std::size_t b = 0; b < size; ++b) file[at + b] = static_cast<unsigned char>(value >> (8 * b));
}

// The file offsets of the length fields of the records that lie back to back from the read offset.
std::vector<std::size_t> lengthFields(const Bytes& file) {
    std::vector<std::size_t> fields;
    if (file.size() < kPreamble) return fields;
    const std::size_t header = activeHeader(file);
    const std::uint64_t count = readNumber(file, header + 8 * recordsBeforeWrap, 8);
    const std::uint64_t start = readNumber(file, header + 8 * readOffset, 8);
    if (start > file.size()) return fields;
    for (std::uint64_t i = 0, at = kPreamble + start; i < count && at + 4 <= file.size(); ++i) {
        fields.push_back(static_cast<std::size_t>(at));
        at += 4 + readNumber(file, static_cast<std::size_t>(at), 4);
    }
    return fields;
}

// Damages one queue file (or removes it) and says how.
class FileDamage {
public:
    explicit FileDamage(std::uint64_t seed) : random_(seed) {}

    std::string apply(const fs::path& path) {
        Bytes file = readFile(path);
        const std::string name = path.parent_path().filename().string() + "/" + path.filename().string();
        switch (between(0, 6)) {
            case 0: {
                // Magic, slot byte or either header slot.
                if (file.empty()) break;
                const std::size_t at = between(0, static_cast<int>(std::min(file.size(), kPreamble)) - 1);
                file[at] ^= static_cast<unsigned char>(between(1, 255));
                writeFile(path, file);
                return "byte " + std::to_string(at) + " of the preamble of " + name;
            }
            case 1: {
                // A header field in force: any value, one just past what the file can hold, or one a little off.
                if (file.size() < kPreamble) break;
                const int field = between(0, kFieldCount - 1);
                const std::size_t at = activeHeader(file) + 8 * field;
                const std::uint64_t choices[] = {random_(),
                                                 file.size() - kPreamble + static_cast<std::uint64_t>(between(0, 8)),
                                                 readNumber(file, at, 8) + static_cast<std::uint64_t>(between(-2, 2))};
                const std::uint64_t value = choices[between(0, 2)];
                writeNumber(file, at, 8, value);
                writeFile(path, file);
                return "header field " + std::to_string(field) + " = " + std::to_string(value) + " of " + name;
            }
            case 2:
            case 3: {
                // A record length: any value, or one a little off, so that the next length is read from elsewhere.
                const std::vector<std::size_t> fields = lengthFields(file);
                if (fields.empty()) break;
                const std::size_t at = fields[between(0, static_cast<int>(fields.size()) - 1)];
                const std::uint64_t old = readNumber(file, at, 4);
                const std::uint64_t value = between(0, 1) == 0
                                                ? random_() & 0xffffffff
                                                : (old + static_cast<std::uint64_t>(between(-8, 64))) & 0xffffffff;
                writeNumber(file, at, 4, value);
                writeFile(path, file);
                return "record length at " + std::to_string(at) + " = " + std::to_string(value) + " of " + name;
            }
            case 4: {
                // Record bytes: a part name in a manifest, an event in a part.
                if (file.size() <= kPreamble) break;
                const std::size_t at = between(kPreamble, static_cast<int>(file.size()) - 1);
                file[at] ^= static_cast<unsigned char>(between(1, 255));
                writeFile(path, file);
                return "data byte " + std::to_string(at) + " of " + name;
            }
            case 5: {
                const std::size_t size = between(0, static_cast<int>(file.size()));
                fs::resize_file(path, size);
                return "cut " + name + " to " + std::to_string(size) + " bytes";
            }
            case 6:
                fs::remove(path);
                return "removed " + name;
        }
        return "nothing done to " + name;
    }

    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[between(0, static_cast<int>(items.size()) - 1)];
    }

    int between(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }

private:
    std::mt19937_64 random_;
};

// The manifests, or else the part files, of the configuration's queue folders.
std::vector<fs::path> queueFiles(const std::string& guid, bool manifests) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dataRoot() / guid)) {
        if (!entry.is_regular_file() ||
            entry.path().parent_path().filename().string().find("_events") == std::string::npos)
            continue;
        if ((entry.path().filename() == "manifest") == manifests) files.push_back(entry.path());
    }
    return files;
}

// An allocation that the library makes from a damaged length must never pass for a normal one. Sanitizer
// builds refuse allocations above the cap themselves (the parent sets their options); the others are held to
// an address space a cap larger than now, and end here when the library asks for more.
void capAllocations() {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const std::uint64_t limit = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + 2 * kAllocationCap;
    const rlimit cap{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
    std::set_new_handler([] {
        std::fputs("an allocation failed under the address-space cap: a huge allocation\n", stderr);
        std::abort();
    });
#endif
}

void runOnDamagedQueues() {
    capAllocations();
    const std::uint64_t seed = scenarioSeed();
    FileDamage damage(seed);
    useProcessHome();
    FakeHost host(libraryEntryPoints());
    ASSERT_EQ(corvane_init(), 0);

    for (int round = 0; round < kRounds; ++round) {
        const std::string guid = freshGuid();
        ASSERT_EQ(corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_STAGE, "damage", "key",
                                          CORVANE_SOURCE_TYPE_COMPONENT, CORVANE_SOURCE_CATEGORY_DESKTOP,
                                          CORVANE_CONSENT_DEFAULT),
                  0);
        // A few events per part and batches that end inside a part, so that the rings have moved and wrapped.
        ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_EVENT_FILE_ROTATION_SIZE, "8192"), 0);
        ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_SIZE, "3"), 0);

        corvane_IngestInstance* instance = nullptr;
        std::set<std::int64_t> before;
        std::int64_t next = round * 1000;
        const auto submit = [&](std::set<std::int64_t>& into, std::int64_t n) {
            const std::string event = R"({"event.type":"damage","n":)" + std::to_string(n) + "}";
            EXPECT_EQ(corvane_ingest_submitAnonEvent(instance, event.c_str(), 1), 0) << "event " << n;
            into.insert(n);
        };

        // Stored, partly sent, stored again: then the instance stops and its queue files are damaged.
        ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
        for (int i = damage.between(10, 40); i > 0; --i) submit(before, next++);
        ASSERT_EQ(corvane_online(), 0);
        ASSERT_TRUE(
            waitUntil([&] { return corvane_ingest_flush(instance, nullptr, nullptr) == 0; }, kDeliveryDeadline));
        ASSERT_EQ(corvane_offline(), 0);
        for (int i = damage.between(10, 60); i > 0; --i) submit(before, next++);
        ASSERT_EQ(corvane_ingest_stop(instance), 0);

        const std::vector<fs::path> manifests = queueFiles(guid, true);
        const std::vector<fs::path> parts = queueFiles(guid, false);
        ASSERT_FALSE(manifests.empty());
        for (int i = damage.between(1, 6); i > 0; --i) {
            const fs::path& target =
                damage.between(0, 2) == 0 || parts.empty() ? damage.pick(manifests) : damage.pick(parts);
            if (!fs::exists(target)) continue;
            const std::string done = damage.apply(target);
            std::printf("round %d: %s\n", round, done.c_str());
        }
        std::fflush(stdout);

        // The queue starts and works again; what the damage spared may go out too.
        const std::size_t afterDamage = host.requestCount();
        ASSERT_EQ(corvane_ingest_start(guid.c_str(), nullptr, nullptr, &instance), 0);
        std::set<std::int64_t> after;
        for (int i = damage.between(5, 40); i > 0; --i) submit(after, kAfterDamage + round * 1000 + i);
        ASSERT_EQ(corvane_online(), 0);
        EXPECT_TRUE(
            waitUntil([&] { return corvane_ingest_flush(instance, nullptr, nullptr) == 0; }, kDeliveryDeadline));
        ASSERT_EQ(corvane_offline(), 0);
        EXPECT_EQ(corvane_ingest_stop(instance), 0);
        host.join();

        const std::map<std::int64_t, int> delivered = deliveredNumbers(host, afterDamage);
        for (const std::int64_t n : after) {
            EXPECT_EQ(delivered.contains(n) ? delivered.at(n) : 0, 1) << "round " << round << ": event " << n;
        }
        for (const auto& [n, count] : delivered) {
            EXPECT_TRUE(after.contains(n) || before.contains(n)) << "round " << round << ": unknown event " << n;
        }
        std::printf("round %d: %zu events before the damage, %zu after\n", round, before.size(), after.size());
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(Damage, AStartSucceedsOnDamagedQueueFilesAndTheQueueWorksAgain) {
    if (isIsolatedRun()) {
        runOnDamagedQueues();
        return;
    }
    const std::string cap =
        "max_allocation_size_mb=" + std::to_string(kAllocationCap >> 20) + ":allocator_may_return_null=0";
    const auto withCap = [&cap](const char* variable) {
        const char* given = std::getenv(variable);
        return given != nullptr && *given != '\0' ? std::string(given) + ":" + cap : cap;
    };
    expectPassesIsolated({{"ASAN_OPTIONS", withCap("ASAN_OPTIONS")},
                          {"TSAN_OPTIONS", withCap("TSAN_OPTIONS")},
                          // Fewer malloc arenas, whose reservations would count against the address-space cap.
                          {"MALLOC_ARENA_MAX", "2"}},
                         kScenarioDeadline);
}

}  // namespace
}  // namespace corvane::test
