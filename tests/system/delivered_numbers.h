#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "corvane/corvane.h"
#include "fake_host.h"
#include "posted_events.h"

namespace corvane::test {

// How often the host received each event number in the posts that it ended without an error, counting the
// requests from the `first` one on.
inline std::map<std::int64_t, int> deliveredNumbers(const FakeHost& host, std::size_t first = 0) {
    std::map<std::int64_t, int> counts;
    for (std::size_t i = first, end = host.requestCount(); i < end; ++i) {
        const HostRequest request = host.request(i);
        if (request.verb != CORVANE_HTTP_VERB_POST || request.completion != CORVANE_HTTP_ERROR_NONE) continue;
        for (const std::int64_t n : postedNumbers(request.body)) ++counts[n];
    }
    return counts;
}

}  // namespace corvane::test
