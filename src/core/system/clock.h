#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane {

// The current time in UTC with microseconds: "2023-03-14T09:20:30.123456Z".
std::string currentUtcTimestamp();

// The current local time with milliseconds and the offset from UTC: "2023-03-14T10:20:30.123+0100".
std::string currentLocalTimestamp();

// `time` in UTC to the second: "2023-03-14T09:20:30Z".
std::string formatUtcTimestamp(std::chrono::system_clock::time_point time);

// Seconds since 1970 of the current time; `micros` receives the microseconds within that second.
std::int64_t currentTimeSecondsAndMicros(std::uint32_t& micros);

// The texts of the first two for a given reading of the clock.
std::string utcTimestampAt(std::int64_t seconds, std::uint32_t micros);
std::string localTimestampAt(std::int64_t seconds, std::uint32_t micros);

}  // namespace corvane
