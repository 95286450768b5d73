#include "ingest/session/identity_retry_delay.h"

#include <algorithm>
#include <limits>

namespace corvane {

std::chrono::milliseconds identityRetryDelay(const std::vector<std::uint64_t>& intervals, std::int64_t proposedMs,
                                             int attempt) {
    constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::int64_t intervalMs = kFallbackIdentityRetryDelay.count();
    if (!intervals.empty()) {
        const std::size_t index = attempt >= 0 && static_cast<std::size_t>(attempt) < intervals.size()
                                      ? static_cast<std::size_t>(attempt)
                                      : intervals.size() - 1;
        intervalMs = static_cast<std::int64_t>(std::min(intervals[index], kLongest));
    }
    return std::chrono::milliseconds(std::max(proposedMs, intervalMs));
}

}  // namespace corvane
