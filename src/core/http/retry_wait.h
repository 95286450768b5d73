#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace corvane::http {

// The wait of every retry when the configuration lists no intervals.
inline constexpr std::chrono::milliseconds kRetryWaitWithoutIntervals{30000};

// The wait before retry `attempt` (0 for the first): the configured interval of that attempt, the last one once
// the list is used up, or the delay the answer proposes when that is longer.
std::chrono::milliseconds retryWait(const std::vector<std::uint64_t>& intervals, std::int64_t proposedMs, int attempt);

}  // namespace corvane::http
