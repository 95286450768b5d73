/*
 * Checks how the wait before a retry is chosen from a list of intervals, a proposed delay and an
 * attempt number, where the longer of interval and proposal wins.
 */
#include "core/http/retry_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane::http {
namespace {

TEST(RetryWait, WaitsTheIntervalOfTheAttemptOrTheProposalWhenLonger) {
    const std::vector<std::uint64_t> builtIn{30000, 60000, 300000, 900000};
    // An attempt past the end of the list, or a negative one, uses the last interval: attempts 5
    // and -1 both give 900000. An empty list falls back to 30000. An unsigned interval too large
    // for the signed result is capped at INT64_MAX instead of turning negative.
    const struct {
        std::vector<std::uint64_t> intervals;
        std::int64_t proposedMs;
        int attempt;
        std::int64_t expectedMs;
    } cases[] = {
        {builtIn, 0, 0, 30000},
        {builtIn, 120000, 0, 120000},
        {builtIn, 1000, 1, 60000},
        {builtIn, 0, 3, 900000},
        {builtIn, 0, 5, 900000},
        {builtIn, 0, -1, 900000},
        {builtIn, -5, 0, 30000},
        {{5}, 0, 7, 5},
        {{}, 0, 0, 30000},
        {{}, 120000, 2, 120000},
        {{UINT64_MAX}, 0, 0, INT64_MAX},
        {{0, UINT64_MAX}, 0, 9, INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(retryWait(c.intervals, c.proposedMs, c.attempt).count(), c.expectedMs)
            << c.intervals.size() << " intervals, proposed " << c.proposedMs << ", attempt " << c.attempt;
    }
}

}  // namespace
}  // namespace corvane::http
