#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

#include "concurrency/future.h"
#include "core/logging/log.h"
#include "core/system/process_exit.h"

namespace corvane {

// The limit of a wait that has none.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

// Blocks the calling thread until `predicate` holds: evaluates it, and while it is false sleeps `pollPeriod`
// (greater than zero) and tries again, until `limit` is spent. Returns at the predicate's first true, with true,
// and with false once the limit is spent; the predicate is never evaluated again after it held, so it may claim
// what it tests. While the process is exiting, returns true at once without evaluating it, since the work awaited
// may never finish. Writes "Begin"/"End" info lines around the wait and a reminder about once a minute. An exception
// from the predicate passes to the caller. Must not await the progress of the calling thread itself.
template <typename Predicate>
bool waitFor(Predicate&& predicate, const std::string& name, std::chrono::milliseconds pollPeriod,
             std::chrono::milliseconds limit) {
    constexpr const char* kLogModule = "utils";
    if (processIsExiting()) return true;
    const std::int64_t reminderInterval = std::chrono::minutes(1) / pollPeriod + 1;
    CORVANE_LOG_SCOPE(info, "wait for " << name << " to be complete");
    auto remaining = limit;
    for (std::int64_t iteration = 0;; iteration = (iteration + 1) % reminderInterval) {
        if (predicate()) return true;
        if (remaining < std::chrono::milliseconds(1)) return false;
        if (iteration == 0) CORVANE_LOG(info, "waiting for %s to be complete", name.c_str());
        std::this_thread::sleep_for(pollPeriod);
        remaining -= pollPeriod;
    }
}

// The value of `future` once it is ready, waiting as waitFor does; `fallback` when the limit is spent first, or
// when the process is exiting before it is ready. An exception stored in the future is raised again.
inline std::error_code waitForValue(vexil::v1::future<std::error_code> future, const std::error_code& fallback,
                                    const std::string& name, std::chrono::milliseconds pollPeriod,
                                    std::chrono::milliseconds limit) {
    if (!waitFor([&future] { return future.is_ready(); }, name, pollPeriod, limit)) return fallback;
    return future.result().value_or(fallback);
}

}  // namespace corvane
