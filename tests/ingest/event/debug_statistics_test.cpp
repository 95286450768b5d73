#include "ingest/event/debug_statistics.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/http/http_error.h"
#include "core/types/error.h"
#include "ingest/event/payload_writer.h"

namespace corvane::debug {
namespace {

std::string entity(const Statistics& statistics) {
    std::string text;
    PayloadWriter(text, false).entityDebug(statistics).write();
    return text;
}

TEST(DebugStatistics, FreshStatisticsShowOnlyTheOwnStore) {
    EXPECT_EQ(entity(Statistics("0")), R"({"entity.debug":{"cache":{"0":{"namespace":"primary"}}}})");
}

TEST(DebugStatistics, StartsWithTheQueueSizesGiven) {
    EXPECT_EQ(entity(Statistics("0", 0, 0, 0, 0, 7)), R"({"entity.debug":{"cache":{"0":{"namespace":"primary",)"
                                                      R"("anon":{"event":{"saved":{"success":7,"total":7}}}}}}})");
    EXPECT_EQ(entity(Statistics("2", 1, 2, 3, 4, 5)), R"({"entity.debug":{"cache":{"2":{"namespace":"primary",)"
                                                      R"("meta":{"event":{"saved":{"success":1,"total":1}}},)"
                                                      R"("auth_invalid":{"event":{"saved":{"success":2,"total":2}}},)"
                                                      R"("auth":{"event":{"saved":{"success":3,"total":3}}},)"
                                                      R"("anon_invalid":{"event":{"saved":{"success":4,"total":4}}},)"
                                                      R"("anon":{"event":{"saved":{"success":5,"total":5}}}}}}})");
}

TEST(DebugStatistics, ShowsOwnAndOrphanStoresInByteOrder) {
    Statistics statistics("0");
    for (int i = 0; i < 12; ++i)
        statistics.add("0", PipelineKind::auth, Item::event, Action::saved, Reason::success, 1);
    statistics.add("3", PipelineKind::anon, Item::event, Action::sent, Reason::success, 50);
    statistics.add("3", PipelineKind::anon, Item::http, Action::request, Reason::success, 1);
    // A store whose counts are all zero is still shown, and "10" sorts before "3".
    statistics.add("10", PipelineKind::meta, Item::event, Action::discarded, Reason::filesize, 0);
    EXPECT_EQ(entity(statistics), R"({"entity.debug":{"cache":{"0":{"namespace":"primary",)"
                                  R"("auth":{"event":{"saved":{"success":12,"total":12}}}},)"
                                  R"("10":{"namespace":"secondary"},)"
                                  R"("3":{"namespace":"secondary","anon":{"event":{"sent":{"success":50,"total":50}},)"
                                  R"("http":{"request":{"success":1,"total":1}}}}}}})");
}

TEST(DebugStatistics, SumsReasonsAndLeavesOutWhatIsZero) {
    Statistics statistics("0");
    statistics.add("0", PipelineKind::auth, Item::event, Action::rejected, Reason::optOut, 1);
    statistics.add("0", PipelineKind::auth, Item::event, Action::rejected, Reason::validation, 2);
    statistics.add("0", PipelineKind::auth, Item::event, Action::rejected, Reason::payloadsize, 0);
    statistics.add("0", PipelineKind::auth, Item::http, Action::request, Reason::error, 0);
    statistics.add("0", PipelineKind::meta, Item::event, Action::discarded, Reason::filesize, 0);
    EXPECT_EQ(entity(statistics), R"({"entity.debug":{"cache":{"0":{"namespace":"primary",)"
                                  R"("auth":{"event":{"rejected":{"validation":2,"opt-out":1,"total":3}}}}}}})");
}

TEST(DebugStatistics, CountsWrapAndNeverReset) {
    Statistics statistics("0");
    const auto max = std::numeric_limits<std::uint64_t>::max();
    statistics.add("0", PipelineKind::meta, Item::http, Action::request, Reason::success, max);
    statistics.add("0", PipelineKind::meta, Item::http, Action::request, Reason::success, 2);
    EXPECT_EQ(statistics.snapshot()["0"][PipelineKind::meta][Item::http][Action::request][Reason::success], 1u);
}

TEST(DebugStatistics, CountsFromManyThreads) {
    Statistics statistics("0");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&statistics, t] {
            for (int i = 0; i < 1000; ++i) {
                statistics.add(std::to_string(t % 2), PipelineKind::anon, Item::event, Action::saved, Reason::success,
                               1);
                if (i % 100 == 0) entity(statistics);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto counts = statistics.snapshot();
    EXPECT_EQ(counts["0"][PipelineKind::anon][Item::event][Action::saved][Reason::success], 2000u);
    EXPECT_EQ(counts["1"][PipelineKind::anon][Item::event][Action::saved][Reason::success], 2000u);
}

TEST(DebugStatistics, NamesValuesOutsideTheEnumerationsUnknown) {
    EXPECT_EQ(toString(static_cast<PipelineKind>(5)), "unknown");
    EXPECT_EQ(toString(static_cast<Item>(2)), "unknown");
    EXPECT_EQ(toString(static_cast<Action>(5)), "unknown");
    EXPECT_EQ(toString(static_cast<Reason>(-1)), "unknown");
    EXPECT_EQ(toString(Reason::optOut), "opt-out");
    EXPECT_EQ(toString(PipelineKind::anon_invalid), "anon_invalid");
}

TEST(DebugStatistics, RecordsARejectionUnderItsReason) {
    const struct {
        std::error_code error;
        Reason reason;
    } cases[] = {
        {CorvaneError::invalid_json, Reason::validation},
        {CorvaneError::invalid_event_format, Reason::validation},
        {CorvaneError::opt_out, Reason::optOut},
        {CorvaneError::event_too_big, Reason::payloadsize},
        {CorvaneError::disk_full, Reason::error},
        {CorvaneError::unknown, Reason::error},
        {std::error_code(2, http::httpErrorCategory()), Reason::error},
        {std::error_code(22, std::generic_category()), Reason::error},
    };
    for (const auto& [error, reason] : cases) EXPECT_EQ(reasonFromError(error), reason) << error;
}

}  // namespace
}  // namespace corvane::debug
