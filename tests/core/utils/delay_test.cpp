/*
 * Checks that toDelay turns an unsigned millisecond count into a signed one, clamping what does
 * not fit.
 */
#include "core/utils/delay.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace corvane {
namespace {

TEST(Delay, TakesACountAsItIsAndOneBeyondTheClockAsTheLongestWait) {
    const struct {
        // INT64_MAX + 1 is the first count to be clamped; converted directly, UINT64_MAX would
        // become -1, a wait already over.
        std::uint64_t milliseconds;
        std::int64_t expected;
    } cases[] = {
        {0, 0},
        {30000, 30000},
        {INT64_MAX, INT64_MAX},
        {static_cast<std::uint64_t>(INT64_MAX) + 1, INT64_MAX},
        {UINT64_MAX, INT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(toDelay(c.milliseconds).count(), c.expected) << c.milliseconds;
}

}  // namespace
}  // namespace corvane
