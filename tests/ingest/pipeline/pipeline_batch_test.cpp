#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "core/http/http_error.h"
#include "ingest/pipeline/gzip.h"
#include "pipeline_fixture.h"
#include "service/clients/service_requests.h"

namespace corvane::test {
namespace {

TEST(Gzip, WrapsDeflateInAGzipMember) {
    const std::string text(100000, 'a');
    const std::string compressed = gzipCompress(text.data(), text.size(), -1);
    ASSERT_GE(compressed.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(compressed[1]), 0x8b);
    EXPECT_LT(compressed.size(), text.size() / 10);
    EXPECT_EQ(gunzip(compressed), text);
    EXPECT_EQ(gunzip(gzipCompress("", 0, -1)), "");

    // Random bytes do not shrink: the output grows past its first step.
    std::string noise(50000, '\0');
    std::uint32_t seed = 1;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1664525 + 1013904223) >> 24);
    EXPECT_EQ(gunzip(gzipCompress(noise.data(), noise.size(), -1)), noise);

    // The limit is checked before the input is read.
    EXPECT_THROW(gzipCompress(text.data(), 2000000001, -1), std::runtime_error);
}

using PipelineBatches = PipelineTest;

TEST_F(PipelineBatches, PostsTheHookedEventsGzippedWithTheApiKey) {
    configure([](Config& config) { config.setup.ingest.apiKey = "key-1"; });
    host->setScript([](const Post&) { return Reply::withStatus(200, {{"x-request-id", "r-7"}}); });
    open(PipelineKind::auth);
    submit(5);
    pipeline->changeState(State::On);
    ASSERT_TRUE(host->waitForPosts(1));
    ASSERT_TRUE(waitForStored(0));

    const Post post = host->posts()[0];
    EXPECT_EQ(post.url, service::ingestUrl(service::ingestBaseUrl(Environment::stage)));
    EXPECT_EQ(post.headers.at("content-encoding"), "gzip");
    EXPECT_EQ(post.headers.at("x-api-key"), "key-1");
    EXPECT_EQ(post.events(), (std::vector<std::string>{R"({"n":0,"hooked":"id"})", R"({"n":1,"hooked":"id"})",
                                                       R"({"n":2,"hooked":"id"})", R"({"n":3,"hooked":"id"})",
                                                       R"({"n":4,"hooked":"id"})"}));
    EXPECT_TRUE(waitUntil([&] { return count(Item::event, Action::sent, Reason::success) == 5; }));
    EXPECT_EQ(count(Item::http, Action::request, Reason::success), 1u);
    EXPECT_EQ(log.find("x-request-id=r-7 status=200 Ok").size(), 1u);
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("key-1"), std::string::npos) << line.message;
}

TEST_F(PipelineBatches, HandsOverTheEventsThatDoNotDecryptOnceDelivered) {
    // Two events that no key opens, stored as an ended process may have left them.
    {
        EventStore store(queueFolder(), nullptr, {"seed", 10485760, 104857600, 31536000000});
        for (int n = 0; n < 5; ++n)
            store.push(n == 1 || n == 3 ? "\x01garbage" + std::to_string(n) : encrypted(event(n)));
    }
    host->setScript([](const Post&) { return Reply::withStatus(200); });
    open();
    pipeline->changeState(State::On);
    ASSERT_TRUE(host->waitForPosts(1));
    ASSERT_TRUE(waitForStored(0));

    EXPECT_EQ(host->posts()[0].events().size(), 3u);
    ASSERT_EQ(handedBack().size(), 1u);
    const HandBack back = handedBack()[0];
    EXPECT_FALSE(back.error);
    EXPECT_TRUE(back.valid.empty());
    EXPECT_EQ(back.invalid, (std::vector<std::string>{"\x01garbage1", "\x01garbage3"}));
    EXPECT_TRUE(waitUntil([&] { return count(Item::event, Action::sent, Reason::success) == 3; }));
    EXPECT_EQ(log.find("Filter out events: count=2").size(), 1u);
}

// The service has taken the valid events of a delivered batch, so they are never posted again, whatever becomes of
// its invalid ones: one that can never be stored is dropped and counted, and one that may be stored later, or that
// the owner did not take, waits at the back of the queue for the next batch that reaches it.
TEST_F(PipelineBatches, ADeliveredBatchLeavesWhenItsInvalidEventsFindNoPlace) {
    const struct {
        std::optional<CorvaneError> refusal;
        std::optional<CorvaneError> failure;
        std::size_t posted;  // valid events posted by the two batches
        std::size_t left;    // the invalid event kept, and an event behind it
        Reason dropReason;
    } cases[] = {{CorvaneError::event_too_big, {}, 9, 0, Reason::payloadsize},
                 {CorvaneError::opt_out, {}, 9, 0, Reason::optOut},
                 {CorvaneError::disk_full, {}, 8, 2, Reason::error},
                 {{}, CorvaneError::unknown, 8, 2, Reason::error}};
    host->setScript([](const Post&) { return Reply::withStatus(200); });
    for (const auto& c : cases) {
        {
            EventStore store(queueFolder(), nullptr, {"seed", 10485760, 104857600, 31536000000});
            for (int n = 0; n < 5; ++n) store.push(n == 1 ? std::string("\x01garbage") : encrypted(event(n)));
        }
        invalidRefusal = c.refusal;
        handBackFailure = c.failure;
        const std::size_t postsBefore = host->posts().size();
        stats.clear();
        open();
        pipeline->changeState(State::On);
        ASSERT_TRUE(host->waitForPosts(postsBefore + 1));
        ASSERT_TRUE(waitForStored(c.left == 0 ? 0 : 1));
        // The next full batch: the new events, and the kept one again in front of them.
        submit(5, 10);
        ASSERT_TRUE(host->waitForPosts(postsBefore + 2));
        ASSERT_TRUE(waitForStored(c.left));

        std::set<std::string> posted;
        for (std::size_t i = postsBefore; i < host->posts().size(); ++i) {
            for (const auto& sent : host->posts()[i].events()) EXPECT_TRUE(posted.insert(sent).second) << sent;
        }
        EXPECT_EQ(posted.size(), c.posted);
        const bool kept = c.left != 0;
        EXPECT_EQ(count(Item::event, Action::discarded, c.dropReason), kept ? 0u : 1u);
        const auto left = storedAfterClose();
        EXPECT_EQ(left.size(), c.left);
        EXPECT_EQ(std::count(left.begin(), left.end(), "\x01garbage"), kept ? 1 : 0);
        removeQueue();
    }
}

// An invalid event that its owner cannot store yet waits at the back of the queue and is handed over again at every
// tick. A batch that holds no other event has nothing to post, at a tick or in a flush.
TEST_F(PipelineBatches, ABatchOfInvalidEventsAloneIsNotPosted) {
    {
        EventStore store(queueFolder(), nullptr, {"seed", 10485760, 104857600, 31536000000});
        store.push("\x01garbage");
    }
    configure([](Config& config) { config.reserved.event.batchInterval = 5; });
    invalidRefusal = CorvaneError::disk_full;
    host->setScript([](const Post&) { return Reply::withStatus(200); });
    open();
    pipeline->changeState(State::On);
    ASSERT_TRUE(waitUntil([&] { return handedBack().size() >= 3; }));
    EXPECT_EQ(flushed(), make_error_code(CorvaneError::disk_full));
    const std::size_t handedOver = handedBack().size();
    EXPECT_GE(handedOver, 4u);
    EXPECT_TRUE(host->posts().empty()) << host->posts().size() << " posts for " << handedOver << " hand-overs";
    EXPECT_EQ(count(Item::event, Action::sent, Reason::success), 0u);
    EXPECT_EQ(storedAfterClose(), std::vector<std::string>{"\x01garbage"});
}

TEST_F(PipelineBatches, CountsEveryAnswerOutsideTheErrorRangeAsDelivered) {
    const struct {
        Reply reply;
        bool delivered;
    } cases[] = {
        {Reply::withStatus(200), true}, {Reply::withStatus(302), true},  {Reply::withStatus(100), true},
        {Reply::withStatus(0), true},   {Reply::withStatus(599), false}, {Reply::withStatus(400), false},
    };
    for (const auto& c : cases) {
        host->setScript([&](const Post&) { return c.reply; });
        open(PipelineKind::meta);  // no error callback: a refused batch goes too, so wait for the answer's end
        submit(5);
        log.clear();
        pipeline->changeState(State::On);
        ASSERT_TRUE(waitUntil([&] { return !log.find(c.delivered ? "Http response" : "err=").empty(); }));
        EXPECT_TRUE(waitForStored(0)) << c.reply.status;
        EXPECT_EQ(count(Item::http, Action::request, c.delivered ? Reason::success : Reason::error), 1u)
            << c.reply.status;
        pipeline.reset();
        stats.clear();
    }
}

// Local failures say nothing about the events; only the service's refusal of a batch lets them go, once, to the
// owner, who stores again what it can. What a hand-back that throws may have stored is not sent twice: the batch
// counts as dropped.
TEST_F(PipelineBatches, EventsLeaveOnlyWhenDeliveredOrRefused) {
    enum class Failure { noTransfer, hookThrows, handBackFails, handBackOptOut, handBackStores, noCallback };
    const struct {
        Failure failure;
        std::uint64_t left;
    } cases[] = {{Failure::noTransfer, 5},     {Failure::hookThrows, 5},     {Failure::handBackFails, 0},
                 {Failure::handBackOptOut, 0}, {Failure::handBackStores, 5}, {Failure::noCallback, 0}};
    for (const auto& c : cases) {
        host->setScript([](const Post&) { return Reply::withStatus(400); });
        services.setHost(c.failure == Failure::noTransfer ? nullptr : host);
        handBackFailure.reset();
        if (c.failure == Failure::handBackFails) handBackFailure = CorvaneError::disk_full;
        if (c.failure == Failure::handBackOptOut) handBackFailure = CorvaneError::opt_out;
        handBacks.clear();
        stats.clear();
        log.clear();

        open(c.failure == Failure::noCallback ? PipelineKind::meta : PipelineKind::anon);
        if (c.failure == Failure::hookThrows) {
            pipeline->setPayloadHook([](std::string, bool) -> std::string { throw std::runtime_error("hook"); });
        }
        submit(5);
        pipeline->changeState(State::On);
        ASSERT_TRUE(waitUntil([&] { return !log.find(" err=").empty(); })) << static_cast<int>(c.failure);
        // Closing waits for the task that handles the failure.
        const auto kind = c.failure == Failure::noCallback ? PipelineKind::meta : PipelineKind::anon;
        EXPECT_EQ(storedAfterClose(kind).size(), c.left) << static_cast<int>(c.failure);
        EXPECT_EQ(count(Item::event, Action::discarded, Reason::error), c.failure == Failure::handBackFails ? 5u : 0u)
            << static_cast<int>(c.failure);
        if (c.failure == Failure::handBackStores) {
            ASSERT_EQ(handedBack().size(), 1u);
            EXPECT_EQ(handedBack()[0].error, std::error_code(400, http::httpErrorCategory()));
            EXPECT_EQ(handedBack()[0].valid.size(), 5u);
        }
        removeQueue();
        removeQueue(PipelineKind::meta);
    }
}

TEST_F(PipelineBatches, AnAnswerToAReplacedBatchTouchesNothing) {
    open();
    submit(5);
    pipeline->changeState(State::On);
    ASSERT_TRUE(host->waitForHeld(1));
    const std::uint32_t first = host->held()[0];

    // A direct post whose hook holds the work engine, so that what follows lines up behind it: the batch that
    // turning On again schedules, then the answer to the first batch, then a second direct post.
    pipeline->submitEvent(R"({"gate":1})", false);
    ASSERT_TRUE(gate.waitUntilEntered());
    pipeline->changeState(State::SaveOnly);
    pipeline->changeState(State::On);
    ASSERT_TRUE(host->answer(first, Reply::withStatus(200)));
    pipeline->submitEvent(event(99), false);
    gate.release();

    // Gate post, the new batch and the second direct post went out; the first batch's answer ran in between.
    ASSERT_TRUE(host->waitForHeld(3));
    EXPECT_EQ(pipeline->getNumEvents(), 5u);
    const auto posts = host->posts();
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(posts[2].events().size(), 5u);
    EXPECT_EQ(posts[3].events(), (std::vector<std::string>{R"({"n":99,"hooked":"anon"})"}));

    ASSERT_TRUE(host->answer(posts[2].id, Reply::withStatus(200)));
    EXPECT_TRUE(waitForStored(0));
    EXPECT_TRUE(waitUntil([&] { return count(Item::event, Action::sent, Reason::success) == 5; }));
}

TEST_F(PipelineBatches, ABatchHandedBackWaitsForTheNextTrigger) {
    host->setScript([](const Post& post) { return Reply::withStatus(post.events().size() == 1 ? 200 : 400); });
    open();
    submit(5);
    pipeline->changeState(State::On);
    ASSERT_TRUE(waitUntil([&] { return handedBack().size() == 1 && log.find("Reset state").size() == 2; }));

    // A direct post lines up behind anything that the end of the failed batch scheduled: nothing was resent.
    pipeline->submitEvent(event(99), false);
    ASSERT_TRUE(host->waitForPosts(2));
    EXPECT_EQ(host->posts()[1].events().size(), 1u);
    EXPECT_EQ(pipeline->getNumEvents(), 5u);

    // The next submit starts the next batch.
    pipeline->submitEvent(event(100), true);
    ASSERT_TRUE(host->waitForPosts(3));
    EXPECT_EQ(host->posts()[2].events().size(), 5u);
}

}  // namespace
}  // namespace corvane::test
