#include "core/http/retry_wait.h"

#include <algorithm>
#include <cstddef>

#include "core/utils/delay.h"

namespace corvane::http {

std::chrono::milliseconds retryWait(const std::vector<std::uint64_t>& intervals, std::int64_t proposedMs, int attempt) {
    std::chrono::milliseconds interval = kRetryWaitWithoutIntervals;
    if (!intervals.empty()) {
        const std::size_t index = attempt >= 0 && static_cast<std::size_t>(attempt) < intervals.size()
                                      ? static_cast<std::size_t>(attempt)
                                      : intervals.size() - 1;
        interval = toDelay(intervals[index]);
    }
    return std::max(interval, std::chrono::milliseconds(proposedMs));
}

}  // namespace corvane::http
