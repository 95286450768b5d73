#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/types/error.h"
#include "ingest/event/event_store.h"
#include "ingest/event/part_name.h"
#include "store_fixture.h"
#include "support/capture_logger.h"

namespace corvane {
namespace {

using test::Drop;
using namespace std::chrono_literals;

constexpr int kDiskFull = static_cast<int>(CorvaneError::disk_full);

// Three parts: a and b, c and d, e.
class DamagedStoreTest : public test::StoreTest {
protected:
    void SetUp() override {
        std::filesystem::remove_all(dir.native());
        auto store = open();
        for (char c : {'a', 'b', 'c', 'd', 'e'}) store->push(event(44, c));
        parts = listed();
        ASSERT_EQ(parts.size(), 3u);
    }

    std::vector<std::string> events(const std::string& fills) const {
        std::vector<std::string> out;
        for (char c : fills) out.push_back(event(44, c));
        return out;
    }

    std::vector<std::string> parts;
};

TEST_F(DamagedStoreTest, ManifestRecordsThatNameNoPartAreNeverUsedAsPaths) {
    std::ofstream(tmp.path() / "victim") << "outside";
    writeManifest({"../victim", parts[0], "not-a-part", parts[1], parts[1], "../victim", parts[2]});
    {
        auto store = open();
        EXPECT_EQ(store->size(), 5u);
        EXPECT_EQ(listed().front(), parts[0]);  // leading damage is taken off at load
        EXPECT_EQ(drain(*store, 2), events("abcde"));
        store->push(event(44, 'f'));
        store->clear();
    }
    std::ifstream victim(tmp.path() / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "outside");
}

TEST_F(DamagedStoreTest, UnreadableManifestCountsAsInvalid) {
    patch("manifest", 144, std::string("\xff\xff\xff\xff", 4));
    test::CaptureLogger log(LogLevel::error);
    auto store = open();
    EXPECT_EQ(store->size(), 0u);
    EXPECT_EQ(log.find("unreadable manifest").size(), 1u);
    store->push("fresh");
    EXPECT_EQ(drain(*store), std::vector<std::string>{"fresh"});
}

TEST_F(DamagedStoreTest, DamagedPartCostsOnlyItsOwnEvents) {
    const struct {
        const char* what;
        int part;
        std::uint64_t offset;
        std::string bytes;
        std::size_t sizeAtLoad;
        const char* survivors;
    } cases[] = {
        {"a header beyond the file", 1, 16, std::string(128, '\xff'), 3, "abe"},
        {"a record length beyond its region", 0, 144, std::string("\xff\xff\xff\xff", 4), 5, "cde"},
        {"a part cut short", 2, 100, {}, 4, "abcd"},
    };
    for (const auto& c : cases) {
        SetUp();
        if (c.bytes.empty()) {
            std::filesystem::resize_file((dir / parts[c.part]).native(), c.offset);
        } else {
            patch(parts[c.part], c.offset, c.bytes);
        }
        auto store = open();
        EXPECT_EQ(store->size(), c.sizeAtLoad) << c.what;
        EXPECT_EQ(drain(*store, 5), events(c.survivors)) << c.what;
        EXPECT_EQ(store->size(), 0u) << c.what;
        store.reset();
        EXPECT_FALSE(exists()) << c.what;
    }
}

// e's length is damaged while the store is closed; f, pushed after it, must survive.
TEST_F(DamagedStoreTest, EventsPushedAfterDamageInTheLastPartSurviveIt) {
    const struct {
        const char* what;
        std::string length;
        const char* line;
        std::size_t parts;
        std::vector<std::string> drained;
    } cases[] = {
        // Unreadable, e goes with its part; f is in a new one.
        {"a length beyond its region", std::string("\xff\xff\xff\xff", 4), "damaged records in the last part", 4,
         events("abcdf")},
        // e reads short, and f follows it in the same part.
        {"a length that ends short of the write end",
         std::string("\x24\0\0\0", 4),
         "moving the write end",
         3,
         {event(44, 'a'), event(44, 'b'), event(44, 'c'), event(44, 'd'), event(40, 'e'), event(44, 'f')}},
    };
    for (const auto& c : cases) {
        SetUp();
        patch(parts[2], 144, c.length);
        test::CaptureLogger log(LogLevel::warn);
        auto store = open();
        EXPECT_EQ(log.find(c.line).size(), 1u) << c.what;
        store->push(event(44, 'f'));
        EXPECT_EQ(listed().size(), c.parts) << c.what;
        EXPECT_EQ(drain(*store), c.drained) << c.what;
    }
}

// The manifest's records are sound, but its header puts the next one two bytes behind them.
TEST_F(DamagedStoreTest, PartsListedAfterDamageToTheManifestHeaderAreFound) {
    std::ifstream manifest((dir / "manifest").native(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(manifest), {});
    const std::size_t overflowEnd = 16 + 64 * (bytes.at(8) & 1) + 8 * 6;
    std::uint64_t end = 0;
    for (int b = 0; b < 8; ++b) end |= std::uint64_t{static_cast<unsigned char>(bytes[overflowEnd + b])} << (8 * b);
    end += 2;
    std::string field(8, '\0');
    for (int b = 0; b < 8; ++b) field[b] = static_cast<char>(end >> (8 * b));
    patch("manifest", overflowEnd, field);

    {
        auto store = open();
        store->push(event(44, 'f'));
        store->push(event(44, 'g'));  // a fourth part, listed after the damage
    }
    EXPECT_EQ(listed().size(), 4u);
    EXPECT_EQ(drain(*open()), events("abcdefg"));
}

TEST_F(DamagedStoreTest, PartThatVanishedWhileClosedIsAccountedWhenReached) {
    auto store = open();
    std::filesystem::remove((dir / parts[1]).native());
    PeekedBatch peeked = store->peek(5);
    ASSERT_EQ(peeked.events, events("ab"));
    store->pop(peeked.place);
    EXPECT_EQ(store->size(), 1u);
    peeked = store->peek(5);
    EXPECT_EQ(peeked.events, events("e"));
    store->pop(peeked.place);
    EXPECT_EQ(store->size(), 0u);
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(DamagedStoreTest, PartThatVanishedBeforeAPurgeIsDroppedWithoutLosingAnother) {
    age(parts[0], 400 * 24h);
    auto store = open();
    std::filesystem::remove((dir / parts[1]).native());
    store->push(event(44, 'f'));
    store->push(event(44, 'g'));  // the fourth part: the purge runs
    EXPECT_EQ(drops, (std::vector<Drop>{{"anon", "Empty", 1, 488}, {"anon", "Expire", 2, 488}}));
    EXPECT_EQ(store->size(), 3u);
    EXPECT_EQ(drain(*store), events("efg"));
}

// Opens of the first part (a and b) fail for a while, as they do when the process runs out of file handles or
// another program holds the file.
TEST_F(DamagedStoreTest, PartThatCannotBeOpenedForAWhileStaysListedAndIsReadLater) {
    const struct {
        const char* what;
        int failures;
        const char* drained;
        const char* nextProcess;
    } cases[] = {
        {"once, at load", 1, "abcdef", ""},
        // Passed over at the first peek, and read in its place once it opens.
        {"at load and at the first peek", 2, "cdabef", ""},
        {"all the time", std::numeric_limits<int>::max(), "cdef", "ab"},
    };
    for (const auto& c : cases) {
        SetUp();
        int failures = c.failures;
        setFileFaultInjector([&](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
            if (operation != FileOperation::open || path.filename() != parts[0] || failures == 0) return {};
            --failures;
            return std::make_error_code(std::errc::too_many_files_open);
        });
        auto store = open();
        EXPECT_EQ(listed(), parts) << c.what;
        store->push(event(44, 'f'));
        EXPECT_EQ(drain(*store), events(c.drained)) << c.what;
        store.reset();
        setFileFaultInjector({});
        EXPECT_EQ(drain(*open()), events(c.nextProcess)) << c.what;
        EXPECT_FALSE(exists()) << c.what;
    }
}

// Parts that refuse every open, as files of another user do, left by an earlier process: their deletion needs no
// open, so the limits reach them like any other part, and the newest events are the ones kept.
class UnopenablePartsTest : public test::StoreTest {
protected:
    // `count` parts of one event each (files of 3144 bytes), which refuse every open from now on.
    std::vector<std::string> leaveUnopenable(int count) {
        std::filesystem::remove_all(dir.native());
        {
            auto store = open(config(3000));
            for (int i = 0; i < count; ++i) store->push(event(2000, 'u'));
        }
        std::vector<std::string> parts = listed();
        refuse(parts);
        return parts;
    }

    void refuse(std::vector<std::string> parts) {
        setFileFaultInjector(
            [parts = std::move(parts)](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
                if (operation != FileOperation::open) return {};
                if (std::find(parts.begin(), parts.end(), path.filename()) == parts.end()) return {};
                return std::make_error_code(std::errc::permission_denied);
            });
    }

    static std::string numbered(int n) {
        std::string payload = event(1000, '.');
        payload.replace(0, std::to_string(n).size(), std::to_string(n));
        return payload;
    }
    static std::vector<int> numbers(const std::vector<std::string>& events) {
        std::vector<int> out;
        for (const std::string& e : events) out.push_back(std::stoi(e));
        return out;
    }
};

TEST_F(UnopenablePartsTest, OldestPartsThatCannotBeOpenedAreDroppedFirstToKeepTheFolderWithinItsLimit) {
    leaveUnopenable(5);
    auto store = open(config(3000, 10000));
    for (int n = 0; n < 30; ++n) store->push(numbered(n));
    // Three events a part; four parts of 3144 bytes are within the limit once the newest is started.
    EXPECT_LE(listed().size(), 4u);
    std::vector<int> newest;
    for (int n = 18; n < 30; ++n) newest.push_back(n);
    EXPECT_EQ(numbers(drain(*store, 5)), newest);
    // A part never opened counts as one event.
    std::vector<Drop> expected{{"anon", "Overflow", 2, 15720}};
    for (int i = 0; i < 3; ++i) expected.push_back({"anon", "Overflow", 1, 12576});
    for (int i = 0; i < 6; ++i) expected.push_back({"anon", "Overflow", 3, 12576});
    EXPECT_EQ(drops, expected);
}

TEST_F(UnopenablePartsTest, AgeLimitReachesAPartThatCannotBeOpened) {
    const std::vector<std::string> parts = leaveUnopenable(2);
    age(parts[0], 400 * 24h);
    refuse({parts[0]});
    auto store = open(config(3000));
    EXPECT_EQ(store->peek(5).events, std::vector<std::string>{event(2000, 'u')});  // passes the old part over
    store->push(event(2000, 'n'));
    EXPECT_EQ(drops, (std::vector<Drop>{{"anon", "Expire", 1, 6288}}));
    EXPECT_FALSE(exists(parts[0]));
    EXPECT_EQ(drain(*store), (std::vector<std::string>{event(2000, 'u'), event(2000, 'n')}));
}

TEST_F(DamagedStoreTest, APartThatStaysUnopenableIsLoggedWhenFoundAndNotAtEveryTry) {
    setFileFaultInjector([this](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
        if (operation == FileOperation::open && path.filename() == parts[0]) {
            return std::make_error_code(std::errc::permission_denied);
        }
        return {};
    });
    test::CaptureLogger log(LogLevel::error);
    auto store = open();
    EXPECT_EQ(drain(*store), events("cde"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(store->peek(5).events.empty());
        store->push(event(44, 'x'));
        const PeekedBatch peeked = store->peek(5);
        EXPECT_EQ(peeked.events, events("x"));
        store->pop(peeked.place);
    }
    EXPECT_EQ(store->size(), 1u);
    // The file's line and the store's, once.
    EXPECT_EQ(log.find(parts[0]).size(), 2u);
}

// The first part never opens, and the manifest takes no record for a while: the part emptied behind it leaves the
// list only in memory. Its file is gone, and the next store does not make it anew.
TEST_F(DamagedStoreTest, APartDeletedWhileTheManifestCannotBeWrittenIsNotMadeAnew) {
    bool recordsFail = true;
    setFileFaultInjector([&](FileOperation operation, const Path& path, std::uint64_t offset) -> std::error_code {
        if (operation == FileOperation::open && path.filename() == parts[0]) {
            return std::make_error_code(std::errc::permission_denied);
        }
        if (recordsFail && operation == FileOperation::write && path.filename() == "manifest" && offset >= 144) {
            return std::make_error_code(std::errc::io_error);
        }
        return {};
    });
    {
        auto store = open();
        EXPECT_EQ(drain(*store), events("cde"));
        EXPECT_EQ(listed(), parts);
        EXPECT_FALSE(exists(parts[1]));
    }
    recordsFail = false;
    auto store = open();
    EXPECT_FALSE(exists(parts[1]));
    EXPECT_EQ(listed(), (std::vector<std::string>{parts[0], parts[2]}));
    EXPECT_EQ(store->size(), 1u);
    setFileFaultInjector({});
    EXPECT_EQ(drain(*store), events("ab"));
}

TEST_F(DamagedStoreTest, APartListedTwiceCountsOnceTowardsTheLimitOfParts) {
    // Two parts at most for these limits; the manifest lists two, one of them three times.
    writeManifest({parts[0], parts[1], parts[0], parts[0]});
    auto store = open(config(100, 25));
    EXPECT_EQ(store->size(), 4u);
    EXPECT_EQ(drain(*store), events("abcd"));
}

// a's length is damaged, and a holder of the file refuses its deletion.
TEST_F(DamagedStoreTest, DamagedHeadThatCannotBeDeletedIsTruncatedOnceAndTheOthersAreSent) {
    const struct {
        const char* what;
        bool opensFail;
    } cases[] = {{"emptied in place", false}, {"not even opened again", true}};
    for (auto [what, opensFail] : cases) {
        SetUp();
        patch(parts[0], 144, std::string("\xff\xff\xff\xff", 4));
        auto store = open();
        ASSERT_EQ(store->size(), 5u) << what;
        // The deletion succeeds in the end, so that a store that waits for it comes back.
        int removals = 0;
        setFileFaultInjector(
            [&, opensFail = opensFail](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
                if (path.filename() != parts[0]) return {};
                if (operation == FileOperation::remove && ++removals < 50) {
                    return std::make_error_code(std::errc::permission_denied);
                }
                if (operation == FileOperation::open && opensFail)
                    return std::make_error_code(std::errc::permission_denied);
                return {};
            });
        test::CaptureLogger log(LogLevel::warn);
        EXPECT_EQ(drain(*store), events("cde")) << what;
        EXPECT_EQ(log.find("truncate file loses").size(), 1u) << what;
        EXPECT_EQ(store->size(), 0u) << what;
        setFileFaultInjector({});
    }
}

using FailingPartTest = test::StoreTest;

// The only part fails its reads once loaded, and can be neither deleted nor made anew; a new part can.
TEST_F(FailingPartTest, PushesAfterAPartThatCouldNotBeMadeAnewGoToANewPart) {
    auto store = open();
    store->push(event(44, 'a'));
    const std::string part = listed().at(0);
    setFileFaultInjector([part](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
        if (path.filename() != part) return {};
        if (operation == FileOperation::read) return std::make_error_code(std::errc::io_error);
        if (operation == FileOperation::open || operation == FileOperation::remove) {
            return std::make_error_code(std::errc::permission_denied);
        }
        return {};
    });
    EXPECT_TRUE(store->peek(5).events.empty());
    for (char c : {'b', 'c', 'd'}) EXPECT_EQ(test::corvaneErrorOf([&] { store->push(event(44, c)); }), 0) << c;
    EXPECT_EQ(drain(*store), (std::vector<std::string>{event(44, 'b'), event(44, 'c'), event(44, 'd')}));
}

TEST_F(DamagedStoreTest, FailedWriteGoesToANewPartAndKeepsTheStoredEvents) {
    auto store = open();
    bool failed = false;
    setFileFaultInjector([&](FileOperation operation, const Path& path, std::uint64_t offset) -> std::error_code {
        if (!failed && operation == FileOperation::write && path.filename() == parts[2] && offset >= 144) {
            failed = true;
            return std::make_error_code(std::errc::io_error);
        }
        return {};
    });
    store->push(event(44, 'f'));
    EXPECT_TRUE(failed);
    EXPECT_EQ(listed().size(), 4u);
    EXPECT_EQ(drain(*store), events("abcdef"));
}

TEST_F(DamagedStoreTest, FullDiskFailsThePushWithDiskFullAndKeepsEverything) {
    const struct {
        const char* what;
        bool writesFail;
    } cases[] = {{"nothing can be written", true}, {"no new part can be allocated", false}};
    for (auto [what, writesFail] : cases) {
        SetUp();
        auto store = open();
        store->push(event(44, 'f'));  // the tail is full now
        setFileFaultInjector(
            [writesFail = writesFail](FileOperation operation, const Path&, std::uint64_t) -> std::error_code {
                if (operation == FileOperation::resize || (writesFail && operation == FileOperation::write)) {
                    return std::make_error_code(std::errc::no_space_on_device);
                }
                return {};
            });
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(test::corvaneErrorOf([&] { store->push(event(44, 'x')); }), kDiskFull) << what;
        }
        setFileFaultInjector({});
        EXPECT_EQ(store->size(), 6u) << what;
        EXPECT_EQ(listed().size(), 3u) << what;

        store->push(event(44, 'g'));
        store.reset();
        EXPECT_EQ(drain(*open()), events("abcdefg")) << what;
    }
}

}  // namespace
}  // namespace corvane
