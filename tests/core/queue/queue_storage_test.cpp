/*
 * Tests a record queue kept in one file, both through its methods and by reading or damaging the
 * file's bytes. The file holds a magic number at 0, a slot byte at 8, two 64-byte header slots at
 * 16 and 80, and data from 144. A change writes the slot not in force and then switches the slot
 * byte, so a failed write leaves the former header valid. Data forms a ring that may wrap, and a
 * growing file can add an overflow region behind it. The tests compare whole headers, so the order
 * of the header fields matters throughout.
 */
#include "core/queue/queue_storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/filesystem/file.h"
#include "support/capture_logger.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using Header = CircularQueueHeader<std::uint64_t>;
using Storage = QueueStorage<std::string, std::uint32_t, Header, kQueueFileMagic>;

// Reads through a stream of its own, so it shows what has reached the file even while a Storage
// has it open.
std::string bytesOf(const Path& path) {
    std::ifstream in(path.native(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void patch(const Path& path, std::uint64_t offset, const std::string& bytes) {
    // Opening for both reading and writing keeps the other bytes; an output stream alone would
    // truncate the file. The file has to exist.
    std::fstream out(path.native(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Lowest byte first, as the file stores its numbers: 300 is 0x012c and becomes 2c 01 followed by
// six zero bytes.
std::string le64(std::uint64_t value) {
    std::string bytes(8, '\0');
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<char>(value >> (8 * b));
    return bytes;
}

// Returns the whole byte, of which headerInForce uses bit 0. The cast keeps a value such as 254
// from turning negative, and at() throws if the file is shorter than nine bytes.
unsigned activeSlot(const Path& path) {
    return static_cast<unsigned char>(bytesOf(path).at(8));
}

Header headerInSlot(const Path& path, unsigned slot) {
    const std::string bytes = bytesOf(path).substr(16 + 64 * slot, 64);
    Header::Bytes raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return Header::decode(raw);
}

Header headerInForce(const Path& path) {
    return headerInSlot(path, activeSlot(path) & 1);
}

// Sizes here are those of the stored record, text plus a 4-byte length: payload(40) has 36
// characters and payload(4) is empty. A size below 4 would wrap around.
std::string payload(std::size_t recordSize, char fill = 'x') {
    return std::string(recordSize - 4, fill);
}

class QueueStorageTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so an injected fault does not reach the next test.
    void TearDown() override { setFileFaultInjector({}); }

    // Declared before path, whose initializer uses it.
    test::TempDir tmp;
    Path path{tmp.path() / "queue"};
};

TEST(FqError, CategoryAndException) {
    EXPECT_STREQ(fqErrorCategory().name(), "fq_error");
    const struct {
        int value;
        const char* text;
    } cases[] = {{0, "none"},         {1, "file_open_failed"},           {2, "file_limit_exceeded"},
                 {3, "file_corrupt"}, {4, "Unrecognized error code: 4"}, {-1, "Unrecognized error code: -1"}};
    for (auto [value, text] : cases) EXPECT_EQ(fqErrorCategory().message(value), text) << value;

    const FQException e(FQError::file_corrupt, "read-failed");
    EXPECT_STREQ(e.what(), "read-failed: file_corrupt");
    EXPECT_EQ(e.code(), FQError::file_corrupt);
    // Error categories compare by address, so the accessor has to return the same object the
    // exception's code refers to.
    EXPECT_EQ(&e.code().category(), &fqErrorCategory());
}

// The manifest's shape: no size limit, a new file without data region, growth in steps of 80 bytes.
TEST_F(QueueStorageTest, GrowingFileKeepsTheLayoutAndAlternatesSlots) {
    {
        Storage queue(path, 0);
        const std::string file = bytesOf(path);
        ASSERT_EQ(file.size(), 144u);
        EXPECT_EQ(file.substr(0, 8), std::string("\x5d\x96\xca\x19\xc7\x2b\x79\x24", 8));
        // The slot byte is 1, then come 7 unused bytes and 128 bytes of two zero headers: 9 + 135
        // = 144.
        EXPECT_EQ(file.substr(8), std::string("\x01") + std::string(135, '\0'));

        queue.push(payload(40, 'a'));
        // A 40-byte record needs one growth step: 144 + 80 = 224. The first change also moves the
        // header from slot 1 to slot 0.
        EXPECT_EQ(bytesOf(path).size(), 224u);
        EXPECT_EQ(activeSlot(path), 0u);
        EXPECT_EQ(headerInForce(path), (Header{1, 1, 0, 0, 40, 80, 80, 80}));
        // 0x24 is 36, the length of the text without its own 4 bytes. The explicit size 8 is
        // needed because the literal contains zero bytes.
        EXPECT_EQ(bytesOf(path).substr(144, 8), std::string("\x24\0\0\0aaaa", 8));

        queue.push(payload(40, 'b'));
        EXPECT_EQ(activeSlot(path), 1u);
        EXPECT_EQ(headerInForce(path), (Header{2, 2, 0, 0, 80, 80, 80, 80}));

        queue.push(payload(40, 'c'));  // the ring is full: an overflow region after it
        EXPECT_EQ(bytesOf(path).size(), 304u);
        // The ring 0 to 80 keeps a and b; c takes 80 to 120 of a capacity that grew to 160.
        EXPECT_EQ(headerInForce(path), (Header{2, 2, 1, 0, 0, 80, 120, 160}));
    }
    Storage reopened(path, 0);
    EXPECT_EQ(reopened.recordCount(), 3u);
    EXPECT_EQ(reopened.peek(3), (std::vector<std::string>{payload(40, 'a'), payload(40, 'b'), payload(40, 'c')}));
    reopened.pop(2);
    EXPECT_EQ(reopened.header(), (Header{1, 1, 0, 80, 120, 160, 160, 160}));  // the overflow became the ring
    EXPECT_EQ(reopened.peek(5), std::vector<std::string>{payload(40, 'c')});
}

// A part file's shape: created at its full size, it never grows.
TEST_F(QueueStorageTest, FixedFileFillsExactlyAndRefusesWithoutChange) {
    Storage queue(path, 100);
    EXPECT_EQ(bytesOf(path).size(), 244u);
    EXPECT_EQ(activeSlot(path), 1u);
    // Creation puts the empty header into slot 1. The file has its full size of 144 + 100 bytes
    // from the start.
    EXPECT_EQ(headerInForce(path), (Header{0, 0, 0, 0, 0, 100, 100, 100}));

    queue.push(payload(100));
    EXPECT_EQ(queue.header(), (Header{1, 1, 0, 0, 100, 100, 100, 100}));
    const std::string before = bytesOf(path);
    try {
        // Even an empty text needs 4 bytes for its length, and none are left.
        queue.push("");
        FAIL() << "a full part took a record";
    } catch (const FQException& e) {
        EXPECT_EQ(e.code(), FQError::file_limit_exceeded);
    }
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(queue.header(), headerInForce(path));
}

TEST_F(QueueStorageTest, RingWrapsBeforeTheReadOffsetAndReadsInOrder) {
    Storage queue(path, 100);
    queue.push(payload(40, 'a'));
    queue.push(payload(40, 'b'));
    queue.pop(1);
    queue.push(payload(40, 'c'));  // fits before the read offset
    // b ends at 80 and 80 + 40 would pass 100, so c goes to 0 to 40. Both offsets are now 40 with
    // two records in the ring: equal offsets can mean full as well as empty, and the counts tell
    // which.
    EXPECT_EQ(queue.header(), (Header{1, 2, 0, 40, 40, 100, 100, 100}));
    EXPECT_THROW(queue.push(payload(4)), FQException);  // completely full
    EXPECT_EQ(queue.peek(2), (std::vector<std::string>{payload(40, 'b'), payload(40, 'c')}));
    queue.pop(1);
    // Once b is gone, reading returns to 0 and c counts as a record before the wrap.
    EXPECT_EQ(queue.header(), (Header{1, 1, 0, 0, 40, 100, 100, 100}));
}

TEST_F(QueueStorageTest, EmptyRingStartsAgainAtOffsetZero) {
    Storage queue(path, 100);
    queue.push(payload(44));
    queue.pop(1);
    EXPECT_EQ(queue.header(), (Header{0, 0, 0, 44, 44, 100, 100, 100}));
    queue.push(payload(60, 'z'));  // fits neither after 44 nor before it, but the ring is empty
    // 44 + 60 = 104 passes the ring end and only 44 bytes lie before the offset; with no records
    // to protect, both offsets can go back to 0.
    EXPECT_EQ(queue.header(), (Header{1, 1, 0, 0, 60, 100, 100, 100}));
    EXPECT_EQ(queue.peek(1), std::vector<std::string>{payload(60, 'z')});
}

TEST_F(QueueStorageTest, RefusedPushLeavesTheWriterWhereItWas) {
    Storage queue(path, 100);
    queue.push(payload(44, 'a'));
    queue.push(payload(44, 'b'));
    queue.pop(1);
    const Header before = queue.header();
    // b ends at 88, so 60 more bytes would pass 100, and only 44 are free before the read offset.
    // Had the attempt moved the writer, the 12-byte record below, which ends at exactly 100, could
    // not follow b.
    EXPECT_THROW(queue.push(payload(60)), FQException);
    EXPECT_EQ(queue.header(), before);
    queue.push(payload(12, 'c'));  // still fits after the writer
    EXPECT_EQ(queue.header(), (Header{2, 2, 0, 44, 100, 100, 100, 100}));
    EXPECT_EQ(queue.peek(2), (std::vector<std::string>{payload(44, 'b'), payload(12, 'c')}));
}

TEST_F(QueueStorageTest, OnlyBitZeroOfTheSlotByteCounts) {
    {
        Storage queue(path, 100);
        queue.push("one");  // slot 0 holds one record, slot 1 the empty creation header
    }
    const struct {
        unsigned char slotByte;
        std::uint64_t records;
    } cases[] = {{0, 1}, {2, 1}, {254, 1}, {1, 0}, {3, 0}, {255, 0}};
    // Even values select slot 0 with its one record, odd values slot 1 with none; 254 and 255 show
    // that the upper bits are ignored.
    for (auto [slotByte, records] : cases) {
        patch(path, 8, std::string(1, static_cast<char>(slotByte)));
        EXPECT_EQ(Storage(path, 100).recordCount(), records) << int(slotByte);
    }
}

TEST_F(QueueStorageTest, InvalidFilesAreMadeAnew) {
    const std::uint64_t slot0 = 16;
    // File offset of a header field in slot 0: field(5), the ring end, is at 56.
    const auto field = [](int index) { return 16 + 8 * static_cast<std::uint64_t>(index); };
    // Each entry breaks one rule against a file with 100 data bytes and one record in force. A
    // record takes at least 4 bytes, so 30 of them would need 120. In the last entry the ring ends
    // at 50 while the overflow end stays 100, which leaves an overflow region behind an empty
    // ring.
    const struct {
        const char* what;
        std::uint64_t offset;
        std::string bytes;
        const char* log;
    } cases[] = {
        {"wrong magic", 0, le64(1), "Invalid magic=1 "},
        {"capacity beyond the file", field(7), le64(101), "Invalid header"},
        {"ring end beyond capacity", field(5), le64(200), "Invalid header"},
        {"more records before the wrap than in the ring", field(0), le64(2), "Invalid header"},
        {"read offset beyond the ring", field(3), le64(101), "Invalid header"},
        {"more records than fit", field(0), le64(30) + le64(30), "Invalid header"},
        {"an overflow count without an overflow region", field(2), le64(1), "Invalid header"},
        {"an empty ring with an overflow region", slot0, std::string(24, '\0') + le64(0) + le64(0) + le64(50),
         "Invalid header"},
    };
    for (const auto& c : cases) {
        {
            Storage queue(path, 100);
            queue.push("one");
            queue.pop(1);
            queue.push("two");  // slot 0 in force
        }
        patch(path, c.offset, c.bytes);
        // Created after the setup, so the one expected line comes from the reopening below.
        test::CaptureLogger log;
        Storage reopened(path, 100);
        EXPECT_EQ(reopened.recordCount(), 0u) << c.what;
        EXPECT_EQ(bytesOf(path).size(), 244u) << c.what;
        EXPECT_EQ(log.find(c.log).size(), 1u) << c.what;
    }

    std::ofstream(path.native(), std::ios::binary | std::ios::trunc) << "short";
    test::CaptureLogger log;
    EXPECT_EQ(Storage(path, 100).recordCount(), 0u);
    EXPECT_EQ(log.find("Invalid filesize: size=5 ").size(), 1u);
}

TEST_F(QueueStorageTest, LengthThatPassesItsRegionIsAReadFailure) {
    {
        Storage queue(path, 100);
        queue.push("first");
        queue.push("second");
    }
    // Overwrites the length of the first record, which starts where the data does, with the
    // largest 32-bit value.
    patch(path, 144, std::string("\xff\xff\xff\xff", 4));
    Storage queue(path, 100);
    const std::string before = bytesOf(path);
    // The plus turns both lambdas into plain function pointers, giving the list the single element
    // type it needs.
    for (const auto& operation : {+[](Storage& q) { q.peek(1); }, +[](Storage& q) { q.pop(1); }}) {
        try {
            operation(queue);
            FAIL() << "a length of 4 GiB was trusted";
        } catch (const FQException& e) {
            EXPECT_EQ(e.code(), FQError::file_corrupt);
        }
    }
    EXPECT_EQ(queue.recordCount(), 2u);
    EXPECT_EQ(bytesOf(path), before);
}

// A file that only the queue wrote needs no alignment in any state of its ring, wrapped or with an overflow
// region.
TEST_F(QueueStorageTest, SoundFileKeepsItsWriteEndInEveryState) {
    // 0 means no limit, so the file grows and gains overflow regions; 300 fixes the size, so the
    // ring can wrap but not overflow.
    for (const std::uint64_t maxDataSize : {std::uint64_t{0}, std::uint64_t{300}}) {
        std::filesystem::remove(path.native());
        Storage queue(path, maxDataSize);
        // The fixed seed repeats the same steps on every run, so a failing step number can be
        // reproduced.
        std::mt19937 random(7);
        bool wrapped = false;
        bool overflowed = false;
        for (int step = 0; step < 400; ++step) {
            if (random() % 3 != 0) {
                try {
                    // Records of 4 to 63 bytes, the smallest having an empty text.
                    queue.push(payload(4 + random() % 60));
                } catch (const FQException&) {
                    // A full fixed file.
                }
            } else {
                queue.pop(1 + random() % 3);
            }
            const Header before = queue.header();
            ASSERT_TRUE(queue.alignWriteEnd()) << "step " << step << " max " << maxDataSize;
            ASSERT_EQ(queue.header(), before) << "step " << step << " max " << maxDataSize;
            // Fewer records before the wrap than in the ring means that some were written again
            // from offset 0.
            wrapped = wrapped || before.recordsBeforeWrap < before.ringCount;
            overflowed = overflowed || before.hasOverflow();
        }
        // Guards the test itself: without these the steps might not have reached the states it is
        // meant to cover.
        EXPECT_TRUE(wrapped) << maxDataSize;
        EXPECT_EQ(overflowed, maxDataSize == 0);
    }
}

// Two records, a at 0 and b at 40, then damage to a length or to a field of the header in force; a third record
// pushed after the alignment must be read back.
TEST_F(QueueStorageTest, WriteEndMovesToWhereDamagedRecordsEnd) {
    // Lies beyond the 344 bytes of this file, so it cannot be mistaken for a plain file offset.
    constexpr std::uint64_t kHeader = 1000;  // offsets from here on are those of the header in force
    // An unaligned case must leave the file as it was. A first length of 40 ends that record at
    // 44, where the text bbbb is then read as a huge length. A last length of 32 ends b at 76, so
    // c follows there and b reads back with 32 characters. With a count of one the records end at
    // 40, and c replaces b.
    const struct {
        const char* what;
        std::uint64_t offset;
        std::string bytes;
        bool aligned;
        std::vector<std::string> read;
    } cases[] = {
        {"a length beyond its region", 144, std::string("\xff\xff\xff\xff", 4), false, {}},
        {"a first length that runs into the second record", 144, std::string("\x28\0\0\0", 4), false, {}},
        {"a last length that ends short",
         184,
         std::string("\x20\0\0\0", 4),
         true,
         {payload(40, 'a'), payload(36, 'b'), payload(40, 'c')}},
        {"a record count one short", kHeader, le64(1) + le64(1), true, {payload(40, 'a'), payload(40, 'c')}},
        {"a write end past the records",
         16 + 32,
         le64(90),
         true,
         {payload(40, 'a'), payload(40, 'b'), payload(40, 'c')}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path.native());
        {
            Storage queue(path, 200);
            queue.push(payload(40, 'a'));
            queue.push(payload(40, 'b'));
        }
        const std::uint64_t header = 16 + 64 * (activeSlot(path) & 1);
        patch(path, c.offset >= kHeader ? header + c.offset - kHeader : c.offset, c.bytes);
        Storage queue(path, 200);
        const std::string before = bytesOf(path);
        ASSERT_EQ(queue.alignWriteEnd(), c.aligned) << c.what;
        if (!c.aligned) {
            EXPECT_EQ(bytesOf(path), before) << c.what;
            continue;
        }
        queue.push(payload(40, 'c'));
        EXPECT_EQ(Storage(path, 200).peek(5), c.read) << c.what;
    }
}

TEST_F(QueueStorageTest, FailedCommitFailsTheOperationAndKeepsTheHeader) {
    Storage queue(path, 100);
    queue.push("kept");
    const Header before = queue.header();
    const struct {
        const char* what;
        bool (*fails)(std::uint64_t offset);
    } cases[] = {{"slot byte", [](std::uint64_t offset) { return offset == 8; }},
                 {"header slot", [](std::uint64_t offset) { return offset >= 16 && offset < 144; }}};
    for (const auto& c : cases) {
        // Faults hit the slot byte or the header slots; writes to the data from 144 on still
        // succeed, so the push gets as far as its commit.
        setFileFaultInjector([&c](FileOperation operation, const Path&, std::uint64_t offset) -> std::error_code {
            if (operation == FileOperation::write && c.fails(offset)) return std::make_error_code(std::errc::io_error);
            return {};
        });
        EXPECT_THROW(queue.push("lost"), FQException) << c.what;
        EXPECT_THROW(queue.pop(1), FQException) << c.what;
        EXPECT_EQ(queue.header(), before) << c.what;
        // Reads the file itself: the slot that may have been overwritten is not the one in force.
        EXPECT_EQ(headerInForce(path), before) << c.what;
    }
    setFileFaultInjector({});
    // Nothing of the refused records may show: "next" has to follow "kept" directly.
    queue.push("next");
    EXPECT_EQ(Storage(path, 100).peek(5), (std::vector<std::string>{"kept", "next"}));
}

TEST_F(QueueStorageTest, FileWhoseQuestionsFailIsNotRecreated) {
    {
        Storage queue(path, 100);
        queue.push("kept");
    }
    const std::string before = bytesOf(path);
    // A failed size query or read says nothing about the content. Treating it like an invalid file
    // would recreate the file and lose the record.
    for (auto failing : {FileOperation::size, FileOperation::read}) {
        setFileFaultInjector([failing](FileOperation operation, const Path&, std::uint64_t) -> std::error_code {
            return operation == failing ? std::make_error_code(std::errc::io_error) : std::error_code{};
        });
        try {
            Storage queue(path, 100);
            FAIL() << "opened a file that could not be read";
        } catch (const FQException& e) {
            EXPECT_EQ(e.code(), FQError::file_open_failed);
        }
        EXPECT_EQ(bytesOf(path), before);
    }
}

TEST_F(QueueStorageTest, FullDiskIsTheCauseOfAFailedGrowthOrCreation) {
    setFileFaultInjector([](FileOperation operation, const Path&, std::uint64_t size) -> std::error_code {
        // For a resize the third argument is the new size. Up to 144 bytes the layout without data
        // can still be created; the first growth to 224 fails.
        if (operation == FileOperation::resize && size > 144)
            return std::make_error_code(std::errc::no_space_on_device);
        return {};
    });
    Storage growing(path, 0);
    try {
        growing.push("needs room");
        FAIL() << "grew on a full disk";
    } catch (const FQException& e) {
        EXPECT_EQ(e.code(), FQError::file_corrupt);
        // The code names the failed operation's kind, while the cause keeps the system's error, so
        // a caller can recognise a full disk.
        EXPECT_EQ(e.cause(), std::errc::no_space_on_device);
    }
    EXPECT_EQ(growing.recordCount(), 0u);
    EXPECT_EQ(bytesOf(path).size(), 144u);

    const Path part(tmp.path() / "part");
    try {
        Storage fixed(part, 100);
        FAIL() << "created a part on a full disk";
    } catch (const FQException& e) {
        EXPECT_EQ(e.code(), FQError::file_open_failed);
        EXPECT_EQ(e.cause(), std::errc::no_space_on_device);
    }
    // A part whose creation failed must not stay behind half made.
    EXPECT_FALSE(std::filesystem::exists(part.native()));
}

}  // namespace
}  // namespace corvane
