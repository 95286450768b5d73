#include <gtest/gtest.h>

#include <thread>

#include "pipeline_fixture.h"

namespace corvane::test {
namespace {

class PipelineDirectPosts : public PipelineTest {
protected:
    // Destroys the pipeline on another thread and lets the gate go once the destructor is waiting for the work
    // engine: whatever is queued behind the gate then never runs.
    void closeBehindGate(std::size_t engineStops) {
        const std::size_t before = log.find("Begin wait for active tasks").size();
        std::thread closer([this] { pipeline.reset(); });
        EXPECT_TRUE(waitUntil([&] { return log.find("Begin wait for active tasks").size() >= before + engineStops; }));
        gate.release();
        closer.join();
    }
};

TEST_F(PipelineDirectPosts, StoresTheEventOnlyWhenThePostFails) {
    const struct {
        Reply reply;
        bool stored;
    } cases[] = {{Reply::withStatus(200), false},
                 {Reply::withStatus(503, {{"retry-after", "5"}}), true},
                 {Reply::withStatus(429), true},
                 {Reply::withStatus(403), true},
                 {Reply::failure(6), true}};
    for (const auto& c : cases) {
        stats.clear();
        host->setScript([&](const Post&) { return c.reply; });
        open();
        pipeline->changeState(State::On);
        pipeline->submitEvent(event(1), false);
        const Reason outcome = c.stored ? Reason::error : Reason::success;
        ASSERT_TRUE(waitUntil([&] { return count(Item::http, Action::request, outcome) == 1; }));
        ASSERT_TRUE(waitUntil([&] { return recorded().size() == 2; }));
        const Stat second = c.stored ? Stat{Item::event, Action::saved, Reason::success, 1}
                                     : Stat{Item::event, Action::sent, Reason::success, 1};
        EXPECT_EQ(recorded()[1], second);
        // Neither retried on its own nor sent again before the next batch.
        EXPECT_EQ(host->posts().size(), 1u);
        EXPECT_EQ(host->posts()[0].events(), (std::vector<std::string>{R"({"n":1,"hooked":"anon"})"}));
        const auto stored = storedAfterClose();
        ASSERT_EQ(stored.size(), c.stored ? 1u : 0u) << c.reply.status;
        if (c.stored) {
            EXPECT_EQ(decrypted(stored[0]), event(1));  // as submitted, before the hook
        }
        removeQueue();
        host = std::make_shared<FakeHost>();
        services.setHost(host);
    }
}

TEST_F(PipelineDirectPosts, StoresTheEventWhenThePostCannotBeSent) {
    for (const bool hookThrows : {false, true}) {
        open();
        if (hookThrows) {
            pipeline->setPayloadHook([](std::string, bool) -> std::string { throw std::runtime_error("hook"); });
        } else {
            services.setHost(nullptr);
        }
        pipeline->changeState(State::On);
        log.clear();
        pipeline->submitEvent(event(1), false);
        EXPECT_TRUE(waitForStored(1)) << hookThrows;
        const auto errors = log.find("exception ");
        ASSERT_EQ(errors.size(), 1u) << hookThrows;
        EXPECT_EQ(errors[0].module, "pipeline");
        EXPECT_TRUE(errors[0].message.ends_with(hookThrows ? "exception hook unknown" : ":7 unknown"))
            << errors[0].message;
        removeQueue();
        services.setHost(host);
    }
    EXPECT_TRUE(host->posts().empty());
}

TEST_F(PipelineDirectPosts, KeepsPostsThatAreQueuedOrUnansweredAtTheEnd) {
    open();
    pipeline->changeState(State::On);
    pipeline->submitEvent(R"({"gate":1})", false);
    ASSERT_TRUE(gate.waitUntilEntered());
    pipeline->submitEvent(event(2), false);
    // The timer engine stops with the state, then the work engine, behind which the second post waits.
    closeBehindGate(2);

    const auto stored = storedAfterClose();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(decrypted(stored[0]), R"({"gate":1})");
    EXPECT_EQ(decrypted(stored[1]), event(2));
    EXPECT_EQ(count(Item::event, Action::saved, Reason::success), 2u);
}

TEST_F(PipelineDirectPosts, AnOffPipelineNeitherSendsNorKeepsThem) {
    open();
    pipeline->changeState(State::On);
    pipeline->submitEvent(R"({"gate":1})", false);
    ASSERT_TRUE(gate.waitUntilEntered());
    pipeline->submitEvent(event(2), false);
    pipeline->changeState(State::Off);
    gate.release();

    // The queued post is dropped unsent; the one already on its way fails after the opt-out and is dropped too.
    ASSERT_TRUE(waitUntil([&] { return count(Item::event, Action::discarded, Reason::optOut) == 1; }));
    ASSERT_TRUE(host->waitForHeld(1));
    EXPECT_EQ(host->posts().size(), 1u);
    ASSERT_TRUE(host->answer(host->held()[0], Reply::withStatus(503)));
    EXPECT_TRUE(waitUntil([&] { return count(Item::event, Action::discarded, Reason::optOut) == 2; }));
    // The refusal to store it goes on to the task's guard, which logs it.
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& line : log.find("corvane_error:22")) {
            if (line.module == "utils" && line.function == "corvane::exceptionSafeWrapper") return true;
        }
        return false;
    }));
    for (const auto& line : log.find("exception ")) EXPECT_NE(line.module, "pipeline") << line.message;
    EXPECT_TRUE(storedAfterClose().empty());
}

TEST_F(PipelineDirectPosts, AnOptOutIsCarriedOutBeforeThePipelineGoes) {
    configure([](Config& config) { config.reserved.event.batchSize = 50; });
    open(PipelineKind::auth);
    submit(12);
    pipeline->changeState(State::On);
    pipeline->submitEvent(R"({"gate":1})", false);
    ASSERT_TRUE(gate.waitUntilEntered());
    // The discard waits behind the gate when the pipeline is destroyed.
    pipeline->changeState(State::Off);
    closeBehindGate(1);

    EXPECT_TRUE(storedAfterClose(PipelineKind::auth).empty());
    EXPECT_EQ(count(Item::event, Action::discarded, Reason::optOut), 13u);  // the store and the unanswered post
}

}  // namespace
}  // namespace corvane::test
