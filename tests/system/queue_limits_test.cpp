#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "api_support.h"
#include "corvane/corvane.h"
#include "delivered_numbers.h"
#include "fake_host.h"
#include "support/wait.h"

// Queues at the limits that the configuration sets: events that their queue cannot take, and folders kept small.

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// A queue file's header takes this many bytes; the records follow from there, each a 32-bit little-endian length
// and its bytes, while the ring has not moved.
constexpr std::size_t kPreamble = 144;

std::string event(int n, std::size_t padding = 0) {
    return R"({"event.type":"limits","n":)" + std::to_string(n) + R"(,"pad":")" + std::string(padding, 'p') + "\"}";
}

// The part files of one queue of the configuration's first instance folder.
std::vector<fs::path> partFiles(const std::string& guid, const char* queue) {
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(dataRoot() / guid / "v1" / "0" / queue)) {
        if (entry.path().filename() != "manifest") parts.push_back(entry.path());
    }
    return parts;
}

// Overwrites the bytes of the `index`-th record of a part file whose ring has not moved, keeping its length.
void damageRecord(const fs::path& part, std::size_t index) {
    std::fstream file(part, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    std::size_t at = kPreamble;
    for (std::size_t i = 0;; ++i) {
        ASSERT_LE(at + 4, bytes.size());
        std::uint32_t length = 0;
        for (std::size_t b = 0; b < 4; ++b)
            length |= std::uint32_t{static_cast<unsigned char>(bytes[at + b])} << (8 * b);
        if (i == index) {
            ASSERT_LE(at + 4 + length, bytes.size());
            file.seekp(static_cast<std::streamoff>(at + 4));
            file << std::string(length, 'x');
            return;
        }
        at += 4 + length;
    }
}

// The service takes the good events of a batch; the damaged one between them is too big for the invalid queue,
// so it is dropped and counted, and the good ones are posted once.
TEST(QueueLimits, AnInvalidEventTooBigForItsQueueIsDroppedAndTheBatchPostedOnce) {
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_INVALID_EVENT_FILE_ROTATION_SIZE, "600"), 0);
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "3600000"), 0);
    ASSERT_EQ(corvane_offline(), 0);
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    for (const std::string& e : {event(0), event(1, 700), event(2)})
        ASSERT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), e.c_str(), 1), 0);
    ASSERT_EQ(instance.stop(), 0);
    const auto parts = partFiles(guid, "anon_events");
    ASSERT_EQ(parts.size(), 1u);
    damageRecord(parts[0], 1);

    const std::size_t first = host.requestCount();
    StartedInstance again(guid);
    ASSERT_EQ(again.result(), 0);
    ASSERT_EQ(corvane_online(), 0);
    // The queues go On a moment after the call; until then a flush refuses.
    const auto flush = [&] { return corvane_ingest_flush(again.handle(), nullptr, nullptr); };
    int flushed = CORVANE_ERROR_PRECONDITION_FAILED;
    EXPECT_TRUE(waitUntil([&] { return (flushed = flush()) != CORVANE_ERROR_PRECONDITION_FAILED; }));
    EXPECT_EQ(flushed, 0);
    EXPECT_EQ(flush(), 0);
    ASSERT_EQ(corvane_offline(), 0);
    EXPECT_EQ(again.stop(), 0);
    host.join();

    const auto delivered = deliveredNumbers(host, first);
    EXPECT_EQ(delivered, (std::map<std::int64_t, int>{{0, 1}, {2, 1}}));
    EXPECT_TRUE(log.contains("Discard invalid event: reason=payloadsize name=main.anon_events.0"));
}

// Each disk warning goes into the meta queue, where it may purge again: with a meta folder this small, every
// warning would start a part and purge. The library falls idle all the same, and reports each purge of the anon
// queue, and each purge of the meta queue but those that reports of meta purges caused.
TEST(QueueLimits, DiskWarningsOfASmallMetaFolderEndAndEachPurgeOfTheAnonQueueIsReported) {
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    const std::string guid = freshGuid();
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_EVENT_FILE_ROTATION_SIZE, "2100"), 0);
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_EVENT_FOLDER_SIZE, "5000"), 0);
    ASSERT_EQ(corvane_offline(), 0);
    StartedInstance instance(guid);
    ASSERT_EQ(instance.result(), 0);
    for (int n = 0; n < 12; ++n)
        ASSERT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), event(n, 400).c_str(), 1), 0);

    const auto lines = [&](const std::string& a, const std::string& b) {
        std::size_t found = 0;
        for (const auto& line : log.lines()) {
            found += line.message.find(a) != std::string::npos && line.message.find(b) != std::string::npos;
        }
        return found;
    };
    EXPECT_TRUE(
        settles([&] { return lines("dropped files=", ""); }, std::chrono::milliseconds(300), std::chrono::seconds(1)));
    const std::size_t anonPurges = lines("dropped files=", "name=main.anon_events");
    EXPECT_GE(anonPurges, 2u);
    EXPECT_LE(lines("dropped files=", "name=main.meta_events"), 2 * (anonPurges + 1));
    EXPECT_TRUE(waitUntil([&] {
        return lines("Submit event: name=main.meta_events", R"("event.error_type":"main.anon_events)") == anonPurges;
    }));
    const auto metaReports = [&] {
        return lines("Submit event: name=main.meta_events", R"("event.error_type":"main.meta_events)");
    };
    EXPECT_TRUE(waitUntil([&] {
        return metaReports() + lines("No disk warning for a purge that a disk warning caused", "") ==
               lines("dropped files=", "name=main.meta_events");
    }));
    EXPECT_GE(metaReports(), 1u);
}

}  // namespace
}  // namespace corvane::test
