#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/filesystem/file.h"
#include "core/http/http_error.h"
#include "pipeline_fixture.h"

namespace corvane::test {
namespace {

class PipelineFlush : public PipelineTest {
protected:
    // Stores events while the batch size is too large to start a batch, then makes it `batchSize`, which the
    // flush posts at a time.
    void storeUnsent(int events, std::uint64_t batchSize) {
        configure([](Config& config) { config.reserved.event.batchSize = 1000; });
        pipeline->changeState(State::On);
        submit(events);
        configure([batchSize](Config& config) { config.reserved.event.batchSize = batchSize; });
    }

    std::vector<std::size_t> postSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& post : host->posts()) sizes.push_back(post.events().size());
        return sizes;
    }
};

TEST_F(PipelineFlush, AnEmptyStoreSucceedsInAnyState) {
    // The last batch failed for good: that says nothing about an empty store.
    host->setScript([](const Post&) { return Reply::withStatus(400); });
    open(PipelineKind::meta);
    submit(5);
    pipeline->changeState(State::On);
    ASSERT_TRUE(waitForStored(0));
    for (const State state : {State::On, State::SaveOnly, State::Off}) {
        pipeline->changeState(state);
        log.clear();
        EXPECT_FALSE(flushed()) << static_cast<int>(state);
        EXPECT_EQ(log.find("flush iteration: name=main.meta_events.0").size(), 1u);
        EXPECT_EQ(log.find("flush succeeded for name=main.meta_events.0").size(), 1u);
    }
    EXPECT_EQ(host->posts().size(), 1u);
}

TEST_F(PipelineFlush, RefusesStoredEventsWhenNotOn) {
    open();
    submit(3);
    EXPECT_EQ(flushed(), CorvaneError::precondition_failed);
    const auto failed = log.find("flush failed for name=main.anon_events.0");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].message.find("with code=18 error=precondition_failed"), std::string::npos);
    EXPECT_TRUE(host->posts().empty());
    EXPECT_EQ(pipeline->getNumEvents(), 3u);
}

// The events of a part that cannot be opened cannot be sent now; the others are.
TEST_F(PipelineFlush, EventsThatCannotBeReadNowAreRefusedAfterTheOthersAreSent) {
    host->setScript([](const Post&) { return Reply::withStatus(200); });
    // One event a part; the first part refuses every open.
    const std::string first = encrypted(event(0));
    std::string refused;
    {
        EventStore store(queueFolder(), nullptr, {"seed", first.size() * 3 / 2 + 4, 104857600, 31536000000});
        store.push(first);
        for (const auto& entry : std::filesystem::directory_iterator(queueFolder().native())) {
            if (entry.path().filename() != "manifest") refused = entry.path().filename().string();
        }
        store.push(encrypted(event(1)));
    }
    setFileFaultInjector([refused](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
        if (operation == FileOperation::open && path.filename() == refused) {
            return std::make_error_code(std::errc::permission_denied);
        }
        return {};
    });
    open();
    pipeline->changeState(State::On);
    EXPECT_EQ(flushed(), CorvaneError::precondition_failed);
    EXPECT_EQ(flushed(), CorvaneError::precondition_failed);
    ASSERT_EQ(host->posts().size(), 1u);
    EXPECT_EQ(host->posts()[0].events().size(), 1u);
    pipeline.reset();
    setFileFaultInjector({});
}

TEST_F(PipelineFlush, PostsBatchAfterBatchUntilTheStoreIsEmpty) {
    host->setScript([](const Post&) { return Reply::withStatus(200); });
    open();
    storeUnsent(250, 100);
    EXPECT_FALSE(flushed());
    EXPECT_EQ(postSizes(), (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(pipeline->getNumEvents(), 0u);
    EXPECT_EQ(count(Item::event, Action::sent, Reason::success), 250u);
}

TEST_F(PipelineFlush, StopsAtTheFirstFailedPost) {
    auto posted = std::make_shared<std::atomic<int>>(0);
    host->setScript([posted](const Post&) { return Reply::withStatus(++*posted == 2 ? 503 : 200); });
    open();
    storeUnsent(250, 100);
    EXPECT_EQ(flushed(), std::error_code(503, http::httpErrorCategory()));
    EXPECT_EQ(postSizes(), (std::vector<std::size_t>{100, 100}));
    EXPECT_EQ(pipeline->getNumEvents(), 150u);
    EXPECT_TRUE(handedBack().empty());
}

TEST_F(PipelineFlush, FailsWithTheTransferError) {
    services.setHost(nullptr);
    open();
    storeUnsent(3, 5);
    EXPECT_EQ(flushed(), CorvaneError::http_callback_not_set);
    EXPECT_EQ(pipeline->getNumEvents(), 3u);
}

TEST_F(PipelineFlush, HandsOverTheEventsThatDoNotDecrypt) {
    {
        EventStore store(queueFolder(), nullptr, {"seed", 10485760, 104857600, 31536000000});
        for (int n = 0; n < 4; ++n) store.push(n == 2 ? std::string("not an event") : encrypted(event(n)));
    }
    host->setScript([](const Post&) { return Reply::withStatus(200); });
    open();
    pipeline->changeState(State::On);
    EXPECT_FALSE(flushed());
    ASSERT_EQ(handedBack().size(), 1u);
    EXPECT_EQ(handedBack()[0].invalid, (std::vector<std::string>{"not an event"}));
    EXPECT_EQ(postSizes(), (std::vector<std::size_t>{3}));
    EXPECT_EQ(count(Item::event, Action::sent, Reason::success), 3u);
}

TEST_F(PipelineFlush, RefusesAtOnceWhileABatchWaitsForItsRetry) {
    services.setRetryIntervals({300});
    auto posted = std::make_shared<std::atomic<int>>(0);
    host->setScript([posted](const Post&) { return Reply::withStatus(++*posted == 1 ? 503 : 200); });
    open();
    submit(5);
    pipeline->changeState(State::On);
    ASSERT_TRUE(waitUntil([&] { return !log.find("Will retry request after 300 milliseconds").empty(); }));
    EXPECT_EQ(flushed(), CorvaneError::precondition_failed);
    EXPECT_EQ(log.find("retry is in progress").size(), 1u);
    // The retry still goes out, and nothing else did meanwhile.
    ASSERT_TRUE(waitForStored(0));
    EXPECT_EQ(host->posts().size(), 2u);
}

TEST_F(PipelineFlush, WaitsForTheBatchInFlight) {
    open();
    submit(5);
    pipeline->changeState(State::On);
    ASSERT_TRUE(host->waitForHeld(1));
    std::atomic<bool> started = false;
    std::error_code result = CorvaneError::timeout;
    std::thread flusher([&] {
        auto future = pipeline->flush();
        started = true;
        result = waitForValue(std::move(future), {}, "flush", std::chrono::milliseconds(1), kNoTimeLimit);
    });
    EXPECT_FALSE(started);
    ASSERT_TRUE(host->answer(host->held()[0], Reply::withStatus(200)));
    flusher.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(host->posts().size(), 1u);
    EXPECT_EQ(pipeline->getNumEvents(), 0u);
}

// Each post of these tests stores as many events as it carries, as a busy host would, for its first `posts`
// posts: a flush that sent until its store is empty would go on as long as that.
class PipelineFlushWhileBusy : public PipelineFlush {
protected:
    void refillOnEachPost(int posts) {
        auto posted = std::make_shared<std::atomic<int>>(0);
        host->setScript([this, posted, posts](const Post& post) {
            if (const int n = ++*posted; n <= posts) submit(static_cast<int>(post.events().size()), 1000 * n);
            return Reply::withStatus(200);
        });
    }
};

TEST_F(PipelineFlushWhileBusy, SendsWhatTheStoreHeldAsItBegan) {
    refillOnEachPost(20);
    open();
    storeUnsent(30, 10);
    EXPECT_FALSE(flushed());
    EXPECT_EQ(log.find("flush iteration: name=main.anon_events.0").size(), 4u);
    // What came meanwhile goes with the next batches.
    // The last batch is counted as sent once it has left the store.
    EXPECT_TRUE(waitUntil([&] { return count(Item::event, Action::sent, Reason::success) == 230u; }))
        << count(Item::event, Action::sent, Reason::success);
    EXPECT_EQ(pipeline->getNumEvents(), 0u);
}

TEST_F(PipelineFlushWhileBusy, StartsAfterTheBatchInFlightThoughFullBatchesFollow) {
    refillOnEachPost(2000);
    configure([](Config& config) { config.reserved.event.batchSize = 10; });
    open();
    submit(10);
    pipeline->changeState(State::On);
    ASSERT_TRUE(host->waitForPosts(3));
    const std::size_t before = host->posts().size();
    EXPECT_FALSE(flushed());
    // The batch in flight, then the flush's own; the chain of full batches goes on after it.
    EXPECT_LT(host->posts().size() - before, 100u);
    EXPECT_TRUE(waitForStored(0));
}

}  // namespace
}  // namespace corvane::test
