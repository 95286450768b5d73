#include "core/system/clock.h"

#include <cstdlib>

#include "core/system/local_time.h"

// The texts are written digit by digit rather than through the C runtime's strftime, whose support for "%F",
// "%T" and "%z" differs between platforms, or through printf, which would cost every event and log line more
// than the clock does. Each field is written as printf's "%0*d" would: zero-filled to its width, never cut.

namespace corvane {
namespace {

// A text being written into a buffer long enough for every stamp.
class StampText {
public:
    // `value` in decimal, zero-filled to `width` digits.
    StampText& digits(std::uint64_t value, std::size_t width) {
        char reversed[20];
        std::size_t count = 0;
        do {
            reversed[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (std::size_t i = count; i < width; ++i) put('0');
        while (count > 0) put(reversed[--count]);
        return *this;
    }

    StampText& put(char c) {
        if (size_ < sizeof text_) text_[size_++] = c;
        return *this;
    }

    // A year as "%04d" writes it: four digits, or a minus sign and three.
    StampText& year(std::int64_t year) {
        if (year < 0) return put('-').digits(static_cast<std::uint64_t>(-year), 3);
        return digits(static_cast<std::uint64_t>(year), 4);
    }

    // "YYYY-MM-DDThh:mm:ss"
    template <typename Fields>
    StampText& dateTime(const Fields& t) {
        year(t.year).put('-').digits(static_cast<std::uint64_t>(t.month), 2).put('-');
        digits(static_cast<std::uint64_t>(t.day), 2).put('T').digits(static_cast<std::uint64_t>(t.hour), 2).put(':');
        return digits(static_cast<std::uint64_t>(t.minute), 2).put(':').digits(static_cast<std::uint64_t>(t.second), 2);
    }

    std::string str() const { return std::string(text_, size_); }

private:
    char text_[64];
    std::size_t size_ = 0;
};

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
    return StampText().dateTime(toUtcTime(seconds)).put('.').digits(micros % 1'000'000, 6).put('Z').str();
}

std::string localTimestampAt(std::int64_t seconds, std::uint32_t micros) {
    const std::optional<LocalTime> t = toLocalTime(seconds);
    if (!t) return {};
    const auto offset = static_cast<std::uint64_t>(std::abs(t->utcOffsetMinutes));
    return StampText()
        .dateTime(*t)
        .put('.')
        .digits(micros % 1'000'000 / 1000, 3)
        .put(t->utcOffsetMinutes < 0 ? '-' : '+')
        .digits(offset / 60, 2)
        .digits(offset % 60, 2)
        .str();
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
    return StampText().dateTime(toUtcTime(seconds)).put('Z').str();
}

std::int64_t currentTimeSecondsAndMicros(std::uint32_t& micros) {
    return readClock(micros);
}

}  // namespace corvane
