#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace corvane {

// The wait used when the configured list of retry intervals is empty.
inline constexpr std::chrono::milliseconds kFallbackIdentityRetryDelay{30000};

// The wait before retry `attempt` (0 for the first) of an identity fetch: the configured interval of that attempt,
// the last one once the list is used up, or the delay the answer proposes when that is longer.
std::chrono::milliseconds identityRetryDelay(const std::vector<std::uint64_t>& intervals, std::int64_t proposedMs,
                                             int attempt);

}  // namespace corvane
