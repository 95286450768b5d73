#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

// A moment in the process's local time zone.
struct LocalTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int utcOffsetMinutes = 0;  // local time minus UTC
};

// `seconds` since 1970 in local time; empty when the platform cannot convert it.
std::optional<LocalTime> toLocalTime(std::int64_t seconds) noexcept;

}  // namespace corvane
