/*
 * Checks the event store against its files on disk: when parts are started, dropped, deleted and
 * read back, what is logged and which drops are reported. Many tests push events sized so that two
 * fill a part, which makes the third push rotate to a new file. Reading takes two steps, a peek
 * that returns events with their place and a pop that takes this place, and some tests change the
 * store in between to see that an outdated place removes nothing. Others destroy the store and
 * open the same folder again to check what loading keeps.
 */
#include "ingest/event/event_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/types/error.h"
#include "ingest/event/part_name.h"
#include "store_fixture.h"
#include "support/capture_logger.h"
#include "support/wait.h"

namespace corvane {
namespace {

using test::Drop;
using namespace std::chrono_literals;

constexpr int kEventTooBig = static_cast<int>(CorvaneError::event_too_big);

class EventStoreTest : public test::StoreTest {};

// Opening a store and peeking at it while it is empty must not touch the disk; the first push
// makes the folder. The part file has its full 244 bytes from the start, although the event is
// only 5 bytes long.
TEST_F(EventStoreTest, FirstPushMakesTheFolderTheManifestAndAFullSizePart) {
    test::CaptureLogger log(LogLevel::info);
    auto store = open();
    EXPECT_FALSE(exists());
    EXPECT_TRUE(store->peek(5).events.empty());

    store->push("event");
    EXPECT_EQ(store->size(), 1u);
    const auto parts = listed();
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_TRUE(PartName::parse(parts[0]));
    EXPECT_EQ(fileSize(parts[0]), 244u);
    EXPECT_EQ(log.find("Created eventstore: num_files=0 name=anon").size(), 1u);
    EXPECT_EQ(log.find("pushed=1 balance=1 name=anon").size(), 1u);
    EXPECT_EQ(store->peek(5).events, std::vector<std::string>{"event"});
}

// A stored event takes 4 bytes more than its payload, so with parts of 100 the largest payload is
// 96. A refused push must leave no trace: no folder at first, and no additional part later.
TEST_F(EventStoreTest, AnEventTooBigForAnEmptyPartIsRefusedBeforeAnything) {
    EXPECT_EQ(test::corvaneErrorOf([&] { open(config(0)); }), static_cast<int>(CorvaneError::invalid_argument));
    auto store = open();
    EXPECT_EQ(test::corvaneErrorOf([&] { store->push(std::string(97, 'x')); }), kEventTooBig);
    EXPECT_FALSE(exists());
    EXPECT_EQ(store->size(), 0u);

    store->push(std::string(96, 'x'));  // fills a part exactly
    store->push("y");
    EXPECT_EQ(listed().size(), 2u);
    // The current part already holds y and has no room for 97 bytes, so a store that rotated
    // before checking the size would show a third part here.
    EXPECT_EQ(test::corvaneErrorOf([&] { store->push(std::string(97, 'x')); }), kEventTooBig);
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_EQ(store->size(), 2u);
}

TEST_F(EventStoreTest, AnEventThatFitsAnEmptyPartIsTakenWhereverItsOffsetsStand) {
    auto store = open();
    store->push(event(44, 'a'));
    const PeekedBatch peeked = store->peek(1);
    ASSERT_EQ(peeked.events.size(), 1u);
    store->pop(peeked.place);
    // The same list after the next push shows that the emptied file is reused. Behind the 44 bytes
    // already used, an event of 100 would not fit a part of 100.
    const auto parts = listed();
    store->push(event(100, 'b'));  // the emptied part starts again at offset 0
    EXPECT_EQ(listed(), parts);
    EXPECT_TRUE(drops.empty());
    EXPECT_EQ(store->peek(5).events, std::vector<std::string>{event(100, 'b')});
}

TEST_F(EventStoreTest, FullPartRotatesAndPoppingTheHeadMovesToTheNext) {
    auto store = open();
    for (char c : {'a', 'b', 'c'}) store->push(event(44, c));
    const auto parts = listed();
    ASSERT_EQ(parts.size(), 2u);

    // Asking for 50 still returns only the two events of the head part, because a batch does not
    // run on into the next part. A place therefore concerns a single part, and popping all of it
    // lets the head file be deleted.
    const PeekedBatch peeked = store->peek(50);
    EXPECT_EQ(peeked.events, (std::vector<std::string>{event(44, 'a'), event(44, 'b')}));
    store->pop(peeked.place);
    EXPECT_FALSE(exists(parts[0]));
    EXPECT_EQ(listed(), std::vector<std::string>{parts[1]});
    EXPECT_EQ(store->size(), 1u);
    EXPECT_EQ(store->peek(50).events, std::vector<std::string>{event(44, 'c')});
}

TEST_F(EventStoreTest, ExpiredOldestPartIsDroppedAtRotationUnlessRetentionSaturates) {
    // The default retention is 31536000000 ms, or 365 days, so a part aged by 400 days has
    // expired. The largest 64-bit value would wrap round when added to a time and could make a
    // part look expired; the second case guards against that.
    const struct {
        std::uint64_t retentionMs;
        bool dropped;
    } cases[] = {{kDefaultRetention, true}, {std::numeric_limits<std::uint64_t>::max(), false}};
    for (auto [retentionMs, dropped] : cases) {
        std::filesystem::remove_all(dir.native());
        drops.clear();
        test::CaptureLogger log(LogLevel::info);
        auto store = open(config(100, 104857600, retentionMs));
        for (char c : {'a', 'b', 'c', 'd'}) store->push(event(44, c));
        age(listed()[0], 400 * 24h);
        const PeekedBatch peeked = store->peek(2);
        ASSERT_EQ(peeked.events.size(), 2u);
        store->push(event(44, 'e'));  // the third part: the purge runs
        // In the first case the purge has already dropped the part that this place names. If the
        // pop were applied to the new head instead, it would remove c and d, which the drain below
        // still expects.
        store->pop(peeked.place);

        if (dropped) {
            EXPECT_EQ(drops, (std::vector<Drop>{{"anon", "Expire", 2, 488}}));
            EXPECT_EQ(log.find("dropped files=1 num_events=2 ttl=31536000000ms name=anon").size(), 1u);
            EXPECT_EQ(log.find("ignore pop=2 name=anon").size(), 1u);
            EXPECT_EQ(drain(*store), (std::vector<std::string>{event(44, 'c'), event(44, 'd'), event(44, 'e')}));
        } else {
            EXPECT_TRUE(drops.empty());
            EXPECT_EQ(store->size(), 3u);
        }
    }
}

TEST_F(EventStoreTest, FolderBeyondItsLimitDropsTheOldestPart) {
    auto store = open(config(100, 250));
    for (char c : {'a', 'b', 'c', 'd'}) store->push(event(44, c));
    EXPECT_TRUE(drops.empty());  // starting the second part measured 244 bytes
    // Starting the third part finds two files of 244 bytes, 488 together and above the limit of
    // 250, so the oldest goes with its events a and b.
    store->push(event(44, 'e'));
    EXPECT_EQ(drops, (std::vector<Drop>{{"anon", "Overflow", 2, 488}}));
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_EQ(drain(*store), (std::vector<std::string>{event(44, 'c'), event(44, 'd'), event(44, 'e')}));
}

TEST_F(EventStoreTest, APartWithoutAFileBeforeOthersLeavesTheListAndIsNotMadeAnew) {
    {
        auto store = open();
        for (char c : {'a', 'b', 'c'}) store->push(event(44, c));
    }
    const std::vector<std::string> parts = listed();
    // Takes a and b away while the manifest still lists their part. Loading keeps only c, reports
    // no drop and does not make the file again.
    std::filesystem::remove((dir / parts[0]).native());
    auto store = open();
    EXPECT_EQ(store->size(), 1u);
    EXPECT_FALSE(exists(parts[0]));
    EXPECT_EQ(listed(), std::vector<std::string>{parts[1]});
    store->push(event(44, 'd'));
    store->push(event(44, 'e'));  // rotation
    EXPECT_TRUE(drops.empty());
    EXPECT_EQ(drain(*store), (std::vector<std::string>{event(44, 'c'), event(44, 'd'), event(44, 'e')}));
}

TEST_F(EventStoreTest, ReloadKeepsEventsInOrderAndAnEmptyStoreLeavesNothing) {
    {
        auto store = open();
        for (char c : {'a', 'b', 'c'}) store->push(event(44, c));
    }
    test::CaptureLogger log(LogLevel::info);
    {
        auto store = open();
        EXPECT_EQ(log.find("Loading eventstore: num_files=2 name=anon").size(), 1u);
        EXPECT_EQ(log.find("Loaded eventstore: num_events=3 name=anon").size(), 1u);
        EXPECT_EQ(drain(*store, 1), (std::vector<std::string>{event(44, 'a'), event(44, 'b'), event(44, 'c')}));
    }
    // Checked after the store is destroyed: once every event is popped, neither the parts nor
    // their folder remain.
    EXPECT_FALSE(exists());
}

TEST_F(EventStoreTest, ClearDeletesTheFolderAndVoidsThePendingPop) {
    test::CaptureLogger log(LogLevel::info);
    auto store = open();
    for (int i = 0; i < 5; ++i) store->push("event");
    const PeekedBatch peeked = store->peek(2);
    ASSERT_EQ(peeked.events.size(), 2u);
    store->clear();
    EXPECT_EQ(log.find("Delete eventstore: num_events=5 name=anon").size(), 1u);
    EXPECT_FALSE(exists());
    EXPECT_EQ(store->size(), 0u);
    // The place belongs to a part that the clear deleted, so the pop is logged and changes
    // nothing.
    store->pop(peeked.place);
    EXPECT_EQ(log.find("ignore pop=2 name=anon").size(), 1u);

    store->push("again");
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(drain(*store), std::vector<std::string>{"again"});
}

TEST_F(EventStoreTest, TooManyListedPartsWipeTheFolderAtLoad) {
    std::filesystem::create_directories(dir.native());
    // None of these 101 parts has a file; the names in the manifest alone exceed the limit of 100.
    // The stray file shows that the whole folder is wiped, not just the listed parts.
    std::vector<std::string> names;
    for (int i = 0; i < 101; ++i) names.push_back(PartName::generate().text());
    writeManifest(names);
    std::ofstream((dir / "stray").native()) << "x";

    test::CaptureLogger log(LogLevel::info);
    auto store = open(config(10485760));  // the default part and folder sizes
    EXPECT_EQ(log.find("too many files: num_files=101 max_num_files=100").size(), 1u);
    EXPECT_EQ(log.find("Loaded eventstore: num_events=0 name=anon").size(), 1u);
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(exists("stray"));
}

// The limit on the number of files depends on ten times the folder size against the part size. A
// folder size of 5 with parts of 100 gives 50 / 100 = 0, and the largest value overflows when
// multiplied by ten. Without a lower bound and saturation, an ordinary folder would be wiped at
// load for having too many files.
TEST_F(EventStoreTest, FileCountLimitSaturatesAndKeepsAtLeastTwoParts) {
    const struct {
        std::uint64_t folderSize;
        const char* what;
    } cases[] = {{5, "a folder limit under a tenth of a part"},
                 {std::numeric_limits<std::uint64_t>::max(), "a folder limit whose tenfold overflows"}};
    for (auto [folderSize, what] : cases) {
        std::filesystem::remove_all(dir.native());
        std::size_t stored = 0;
        {
            auto store = open(config(100, folderSize));
            for (char c : {'a', 'b', 'c', 'd', 'e'}) store->push(event(44, c));
            stored = store->size();
        }
        ASSERT_GT(stored, 0u) << what;
        // The first store is gone by now. A wipe at load would give 0, which is why the stored
        // count has to be above 0 for this comparison to mean anything.
        EXPECT_EQ(open(config(100, folderSize))->size(), stored) << what;
    }
}

TEST_F(EventStoreTest, ProducerAndConsumerOnTwoThreads) {
    constexpr int kEvents = 300;
    auto store = open(config(400));
    std::thread producer([&] {
        for (int i = 0; i < kEvents; ++i) store->push(std::to_string(i));
    });
    std::vector<std::string> consumed;
    ASSERT_TRUE(test::waitUntil([&] {
        if (store->size() > 0) {
            // There is only one consumer, so no other pop can come between this peek and its pop.
            const PeekedBatch batch = store->peek(7);
            consumed.insert(consumed.end(), batch.events.begin(), batch.events.end());
            store->pop(batch.place);
        }
        return consumed.size() == kEvents;
    }));
    producer.join();
    // Number i at position i rules out lost, repeated and reordered events in one check.
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(consumed[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_EQ(store->size(), 0u);
}

}  // namespace
}  // namespace corvane
