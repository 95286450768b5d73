/*
 * Drives a pipeline through the states Off, SaveOnly and On and checks what it refuses, stores,
 * posts and discards. The PipelineStates tests share one fixture: they open a pipeline of some
 * kind, submit events, change the state, then look at the host's posts, the log, the recorded
 * stats or what the queue holds after closing. Events submitted in SaveOnly stay stored, while On
 * posts a full batch at once and a smaller one at the timer. Tests that loop over kinds must keep
 * the events and stats of one round out of the next.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "pipeline_fixture.h"

namespace corvane::test {
namespace {

TEST(PipelineDisplayName, NamesTheFoldersBelowTheDataRoot) {
    const Path root = Path("data") / "com.mervo.corvane";
    // The name is built from the last folder upwards: auth_events, then 0, v1 and g, with the
    // first argument in front. The walk stops at the root, so com.mervo.corvane does not appear.
    EXPECT_EQ(pipelineDisplayName("main", root / "g" / "v1" / "0" / "auth_events", root), "main.auth_events.0.v1.g");
    EXPECT_EQ(pipelineDisplayName("orphan", root / "g" / "v1" / "3" / "meta_events", root),
              "orphan.meta_events.3.v1.g");
    // Outside the data root the name runs up to the top of the path.
    EXPECT_EQ(pipelineDisplayName("main", Path("x") / "anon_events", root), "main.anon_events.x");
}

TEST(PipelineStateText, PrintsTheNamesOnly) {
    std::ostringstream text;
    // The value 7 matches no state and adds no text, so the output ends after On.
    text << State::Off << State::SaveOnly << State::On << static_cast<State>(7);
    EXPECT_EQ(text.str(), "OffSaveOnlyOn");
}

using PipelineStates = PipelineTest;

TEST_F(PipelineStates, OffRefusesWithOptOutAndSaveOnlyStores) {
    open();
    pipeline->changeState(State::Off);
    try {
        pipeline->submitEvent(event(1), true);
        FAIL() << "no opt-out";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), CorvaneError::opt_out);
    }
    // The pipeline is still Off, yet this call must not throw: an empty event is logged and
    // skipped ahead of the opt-out refusal.
    pipeline->submitEvent("", true);
    EXPECT_EQ(log.find("Skip empty event: name=main.anon_events.0").size(), 1u);
    EXPECT_EQ(pipeline->getNumEvents(), 0u);

    // Without the batch flag too: only an On pipeline posts events on their own.
    pipeline->changeState(State::SaveOnly);
    pipeline->submitEvent(event(1), false);
    pipeline->submitEvent(event(2), true);
    EXPECT_EQ(pipeline->getNumEvents(), 2u);
    EXPECT_TRUE(host->posts().empty());
}

TEST_F(PipelineStates, EncryptsTheStoredFormOfTheThreeEventQueues) {
    const struct {
        PipelineKind kind;
        bool encryptionEnabled;
        bool encrypted;
    } cases[] = {
        {PipelineKind::meta, true, true},          {PipelineKind::auth, true, true},
        {PipelineKind::anon, true, true},          {PipelineKind::auth_invalid, true, false},
        {PipelineKind::anon_invalid, true, false}, {PipelineKind::anon, false, false},
        {PipelineKind::meta, false, false},
    };
    // Encryption takes both the setting and one of the kinds meta, auth or anon. With the setting
    // on, an auth_invalid event is still stored as the plain text of event(7).
    for (const auto& c : cases) {
        configure([&](Config& config) { config.reserved.security.encryptionEnabled = c.encryptionEnabled; });
        open(c.kind);
        pipeline->submitEvent(event(7), true);
        const auto stored = storedAfterClose(c.kind);
        ASSERT_EQ(stored.size(), 1u) << toString(c.kind);
        if (c.encrypted) {
            EXPECT_EQ(decrypted(stored[0]), event(7));
        } else {
            EXPECT_EQ(stored[0], event(7)) << toString(c.kind);
        }
        // The kinds anon and meta come twice in the table. An event left from the first round
        // would be found by the second open and make two stored events instead of one.
        removeQueue(c.kind);
    }
}

TEST_F(PipelineStates, OpensOverStoredEventsAndSendsNothingUntilOn) {
    open();
    submit(3);
    pipeline.reset();
    log.clear();

    open();
    EXPECT_EQ(log.find("Open pipeline: num_events=3 name=main.anon_events.0").size(), 1u);
    EXPECT_TRUE(host->posts().empty());
    pipeline->changeState(State::SaveOnly);  // the state it starts in: nothing to do
    pipeline->changeState(State::On);
    pipeline->changeState(State::On);
    // Of the three calls only one is a change: the repeated On is ignored just like the SaveOnly
    // before it.
    EXPECT_EQ(log.find("Change state: name=main.anon_events.0").size(), 1u);
    EXPECT_EQ(log.find("state=On").size(), 1u);
}

TEST_F(PipelineStates, OffDiscardsOnlyTheAuthLines) {
    const struct {
        PipelineKind kind;
        std::uint64_t kept;
    } cases[] = {{PipelineKind::auth, 0},
                 {PipelineKind::auth_invalid, 0},
                 {PipelineKind::anon, 12},
                 {PipelineKind::meta, 12},
                 {PipelineKind::anon_invalid, 12}};
    for (const auto& c : cases) {
        // The comparison below is with the whole record, so a discard left from the auth round
        // would break the auth_invalid round.
        stats.clear();
        open(c.kind);
        submit(12);
        pipeline->changeState(State::Off);
        const std::uint64_t discarded = 12 - c.kept;
        if (discarded != 0) {
            // The discard may be recorded after changeState has returned, hence the wait. For auth
            // it is one record with the count 12, not twelve records.
            ASSERT_TRUE(waitUntil([&] { return !recorded().empty(); })) << toString(c.kind);
            EXPECT_EQ(recorded(),
                      (std::vector<Stat>{{debug::Item::event, debug::Action::discarded, debug::Reason::optOut, 12}}));
        }
        EXPECT_EQ(storedAfterClose(c.kind).size(), c.kept) << toString(c.kind);
    }
}

TEST_F(PipelineStates, LoweringKeepsALowerState) {
    const struct {
        State from;
        State ceiling;
        State to;
    } cases[] = {{State::On, State::SaveOnly, State::SaveOnly},
                 {State::Off, State::SaveOnly, State::Off},
                 {State::SaveOnly, State::SaveOnly, State::SaveOnly},
                 {State::On, State::Off, State::Off}};
    open();
    // The result is the lower of the two states in the order Off, SaveOnly, On. An Off pipeline
    // with the ceiling SaveOnly stays Off, so lowering never reopens it.
    for (const auto& c : cases) {
        pipeline->changeState(c.from);
        pipeline->lowerState(c.ceiling);
        EXPECT_EQ(pipeline->getState(), c.to);
    }
}

TEST_F(PipelineStates, AFullBatchGoesAtOnceAndTheRestAtTheTimer) {
    host->setScript([](const Post&) { return Reply::withStatus(200); });
    open();
    pipeline->changeState(State::On);
    submit(4);
    submit(1, 4);  // the fifth event fills the batch
    ASSERT_TRUE(host->waitForPosts(1));
    EXPECT_EQ(host->posts()[0].events().size(), 5u);
    // The first five events must have left the store before the next phase, or they would count
    // towards its batch.
    ASSERT_TRUE(waitForStored(0));

    // Fewer than a batch wait for the timer, which the state sets when it becomes On.
    pipeline->changeState(State::SaveOnly);
    // The interval is changed while the pipeline is in SaveOnly. Staying On would not do, since a
    // repeated On is no change and would not set the timer again.
    configure([](Config& config) { config.reserved.event.batchInterval = 20; });
    submit(3, 10);
    pipeline->changeState(State::On);
    ASSERT_TRUE(host->waitForPosts(2));
    EXPECT_EQ(host->posts()[1].events().size(), 3u);
    ASSERT_TRUE(waitForStored(0));
}

TEST_F(PipelineStates, ReportsAnEmptyStoreAtEveryCheck) {
    std::atomic<int> empties = 0;
    host->setScript([](const Post&) { return Reply::withStatus(200); });
    open();
    // Registered before the switch to On, because the first check comes with that switch and
    // already finds the store empty.
    pipeline->setOnEmptyCallback([&](bool) { ++empties; });
    pipeline->changeState(State::On);
    EXPECT_EQ(empties, 1);
    submit(5);
    // The delivered batch empties the store, and the check after it says so.
    EXPECT_TRUE(waitUntil([&] { return empties == 2; }));
}

}  // namespace
}  // namespace corvane::test
