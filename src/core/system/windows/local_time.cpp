#include "core/system/local_time.h"

#include <time.h>

namespace corvane {

std::optional<LocalTime> toLocalTime(std::int64_t seconds) noexcept {
    const __time64_t time = seconds;
    struct tm fields {};
    if (::_localtime64_s(&fields, &time) != 0) return std::nullopt;
    // The runtime has no field for the offset: reading the local fields as if they were UTC gives it.
    struct tm asUtc = fields;
    const __time64_t shifted = ::_mkgmtime64(&asUtc);
    if (shifted == -1) return std::nullopt;
    return LocalTime{fields.tm_year + 1900,
                     fields.tm_mon + 1,
                     fields.tm_mday,
                     fields.tm_hour,
                     fields.tm_min,
                     fields.tm_sec,
                     static_cast<int>((shifted - time) / 60)};
}

}  // namespace corvane
