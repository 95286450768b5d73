/*
 * Checks what a pipeline does when the post of a batch fails: how long it waits before posting
 * again, which statuses go to the error callback instead, and what a state change does to a
 * pending retry. The tests script the host's replies before opening the pipeline, store five
 * events, which is the fixture's batch size, and then switch the state to on, which starts the
 * batch. Waits are read from the log text rather than measured, so long intervals can be checked
 * without sitting through them.
 */
#include <gtest/gtest.h>

#include <deque>

#include "pipeline_fixture.h"

namespace corvane::test {
namespace {

class PipelineRetries : public PipelineTest {
protected:
    // Answers the posts in turn with `replies`, then with 200.
    void answerInTurn(std::deque<Reply> replies) {
        // The script runs after this function has returned, so the queue and its lock are owned by
        // the lambda through shared pointers.
        auto queue = std::make_shared<std::deque<Reply>>(std::move(replies));
        auto mutex = std::make_shared<std::mutex>();
        host->setScript([queue, mutex](const Post&) {
            const std::lock_guard lock(*mutex);
            if (queue->empty()) return Reply::withStatus(200);
            Reply reply = queue->front();
            queue->pop_front();
            return reply;
        });
    }

    // Covers the whole log since it was last cleared, in the order logged, so a test with several
    // cases must clear it to see only its own waits.
    std::vector<std::string> waits() const {
        std::vector<std::string> found;
        for (const auto& line : log.find("Will retry request after ")) found.push_back(line.message);
        return found;
    }
};

TEST_F(PipelineRetries, WaitsTheIntervalOfEachAttemptOrTheRetryAfter) {
    // The wait is the longer of the attempt's interval and the retry-after. The second failure
    // gives max(10, 1 * 1000) = 1000 ms, and from the third failure on the last interval, 15, is
    // used again.
    services.setRetryIntervals({5, 10, 15});
    answerInTurn({Reply::withStatus(503), Reply::withStatus(429, {{"retry-after", "1"}}), Reply::withStatus(500),
                  Reply::withStatus(503), Reply::failure(6)});
    open();
    submit(5);
    pipeline->changeState(State::On);
    ASSERT_TRUE(waitForStored(0));

    EXPECT_EQ(waits(), (std::vector<std::string>{
                           "Will retry request after 5 milliseconds", "Will retry request after 1000 milliseconds",
                           "Will retry request after 15 milliseconds", "Will retry request after 15 milliseconds",
                           "Will retry request after 15 milliseconds"}));
    EXPECT_EQ(log.find("add retriable error=corvane_http_error:6").size(), 1u);
    // Every attempt sent the same bytes.
    const auto posts = host->posts();
    ASSERT_EQ(posts.size(), 6u);
    for (const auto& post : posts) EXPECT_EQ(post.body, posts[0].body);
    EXPECT_EQ(count(Item::http, Action::request, Reason::error), 5u);
    // The store can be empty before the statistic is recorded, so this count is waited for rather
    // than read once.
    EXPECT_TRUE(waitUntil([&] { return count(Item::event, Action::sent, Reason::success) == 5; }));
    EXPECT_TRUE(handedBack().empty());
}

TEST_F(PipelineRetries, ChoosesTheFirstWait) {
    // A retry-after of 120 s exceeds the 30000 ms interval and wins, while one of 1 s does not
    // shorten it. With no intervals at all the wait is still 30000 ms.
    const struct {
        std::vector<std::uint64_t> intervals;
        Reply reply;
        const char* wait;
    } cases[] = {
        {{30000, 60000, 300000, 900000}, Reply::withStatus(503), "after 30000 milliseconds"},
        {{30000, 60000, 300000, 900000}, Reply::withStatus(503, {{"retry-after", "120"}}), "after 120000 milliseconds"},
        {{30000}, Reply::withStatus(429, {{"retry-after", "1"}}), "after 30000 milliseconds"},
        {{}, Reply::withStatus(503), "after 30000 milliseconds"},
        {{5000}, Reply::failure(7), "after 5000 milliseconds"},
    };
    for (const auto& c : cases) {
        services.setRetryIntervals(c.intervals);
        answerInTurn({c.reply});
        log.clear();
        open();
        submit(5);
        pipeline->changeState(State::On);
        ASSERT_TRUE(waitUntil([&] { return !waits().empty(); }));
        EXPECT_NE(waits()[0].find(c.wait), std::string::npos) << waits()[0];
        // The batch is still stored, waiting for its retry; without this the next case would start
        // with leftover events.
        removeQueue();
    }
}

TEST_F(PipelineRetries, RefusedStatusesAreHandedBackAtOnce) {
    for (const int status : {400, 401, 403, 404, 413, 501, 505}) {
        handBacks.clear();
        answerInTurn({Reply::withStatus(status)});
        open();
        submit(5);
        pipeline->changeState(State::On);
        ASSERT_TRUE(waitUntil([&] { return handedBack().size() == 1; })) << status;
        EXPECT_EQ(handedBack()[0].error.value(), status);
        EXPECT_TRUE(waits().empty()) << status;
        // The five copies were stored again at the back and the batch left the front.
        EXPECT_EQ(storedAfterClose().size(), 5u) << status;
        removeQueue();
    }
}

// A batch that is answered inside the send call can ask for its retry timer before the state change that
// started it has returned.
TEST_F(PipelineRetries, TheRetryTimerRunsFromTheFirstBatchOn) {
    services.setRetryIntervals({1});
    // Repeated because the order of timer request and state change varies between runs. The batch
    // interval is an hour, so a lost retry would leave the events stored and fail the wait.
    for (int round = 0; round < 20; ++round) {
        answerInTurn({Reply::withStatus(503)});
        open();
        submit(5);
        pipeline->changeState(State::On);
        ASSERT_TRUE(waitForStored(0)) << round;
    }
}

TEST_F(PipelineRetries, ABatchEndsWithItsRetries) {
    services.setRetryIntervals({1});
    answerInTurn({Reply::withStatus(503), Reply::withStatus(400)});
    open();
    submit(5);
    pipeline->changeState(State::On);
    // The callback records the hand-back before it submits the copies, so its count alone does not
    // show that the batch has ended; the second log line is awaited as well.
    ASSERT_TRUE(waitUntil([&] { return handedBack().size() == 1 && log.find("Reset state").size() == 2; }));

    // The retried batch was handed back: no retry is in progress any more, and a flush sends the copies.
    const std::error_code result = flushed();
    EXPECT_FALSE(result) << result;
    EXPECT_EQ(pipeline->getNumEvents(), 0u);
}

TEST_F(PipelineRetries, LeavingOnStartsTheBatchOverWhenOnAgain) {
    // The fixture's first interval of 30 seconds stays in force, which keeps the retry pending
    // while the state changes.
    answerInTurn({Reply::withStatus(503)});
    open();
    submit(5);
    pipeline->changeState(State::On);
    ASSERT_TRUE(waitUntil([&] { return waits().size() == 1; }));
    pipeline->changeState(State::SaveOnly);
    pipeline->changeState(State::On);
    ASSERT_TRUE(waitForStored(0));
    // The pending retry was dropped with the timers; the new batch starts at attempt 0.
    EXPECT_EQ(waits().size(), 1u);
    EXPECT_EQ(host->posts().size(), 2u);
}

}  // namespace
}  // namespace corvane::test
