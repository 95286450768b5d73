#include "core/system/local_time.h"

#include <ctime>

namespace corvane {

std::optional<LocalTime> toLocalTime(std::int64_t seconds) noexcept {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (::localtime_r(&time, &fields) == nullptr) return std::nullopt;
    return LocalTime{fields.tm_year + 1900,
                     fields.tm_mon + 1,
                     fields.tm_mday,
                     fields.tm_hour,
                     fields.tm_min,
                     fields.tm_sec,
                     static_cast<int>(fields.tm_gmtoff / 60)};
}

}  // namespace corvane
