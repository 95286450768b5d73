#include "core/system/clock.h"

#include <cstdio>
#include <cstdlib>

#include "core/system/local_time.h"

// The texts are written field by field rather than through the C runtime's strftime, whose support for "%F",
// "%T" and "%z" differs between platforms; both platforms give the same texts.

namespace corvane {
namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;  // the system clock's 100 ns

struct UtcTime {
    int year;
    unsigned month, day, hour, minute, second;
};

UtcTime toUtcTime(std::int64_t seconds) {
    const std::chrono::sys_seconds time{std::chrono::seconds(seconds)};
    const auto days = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss clock{time - days};
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            static_cast<unsigned>(clock.hours().count()),
            static_cast<unsigned>(clock.minutes().count()),
            static_cast<unsigned>(clock.seconds().count())};
}

std::int64_t readClock(std::uint32_t& micros) {
    const std::int64_t ticks =
        std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
    micros = static_cast<std::uint32_t>((ticks / 10) % 1'000'000);
    return ticks / 10'000'000;
}

}  // namespace

std::string utcTimestampAt(std::int64_t seconds, std::uint32_t micros) {
    const UtcTime t = toUtcTime(seconds);
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%06uZ", t.year, t.month, t.day,
                                     t.hour, t.minute, t.second, static_cast<unsigned>(micros % 1'000'000));
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::string localTimestampAt(std::int64_t seconds, std::uint32_t micros) {
    const std::optional<LocalTime> t = toLocalTime(seconds);
    if (!t) return {};
    const int offset = std::abs(t->utcOffsetMinutes);
    char text[48];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03u%c%02d%02d", t->year, t->month, t->day,
                      t->hour, t->minute, t->second, static_cast<unsigned>(micros % 1'000'000 / 1000),
                      t->utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::string currentUtcTimestamp() {
    std::uint32_t micros = 0;
    const std::int64_t seconds = readClock(micros);
    return utcTimestampAt(seconds, micros);
}

std::string currentLocalTimestamp() {
    std::uint32_t micros = 0;
    const std::int64_t seconds = readClock(micros);
    return localTimestampAt(seconds, micros);
}

std::string formatUtcTimestamp(std::chrono::system_clock::time_point time) {
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    const UtcTime t = toUtcTime(seconds);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02uZ", t.year, t.month, t.day,
                                     t.hour, t.minute, t.second);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::int64_t currentTimeSecondsAndMicros(std::uint32_t& micros) {
    return readClock(micros);
}

}  // namespace corvane
