#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "core/system/clock.h"

namespace {

// 2023-03-14T09:20:30Z
constexpr std::int64_t kMoment = 1678785630;

}  // namespace

TEST(Clock, UtcTextCarriesMicroseconds) {
    const struct {
        std::int64_t seconds;
        std::uint32_t micros;
        const char* text;
    } cases[] = {
        {kMoment, 123456, "2023-03-14T09:20:30.123456Z"},
        {kMoment, 42, "2023-03-14T09:20:30.000042Z"},
        {0, 0, "1970-01-01T00:00:00.000000Z"},
        {951782400, 999999, "2000-02-29T00:00:00.999999Z"},
    };
    for (auto [seconds, micros, text] : cases) EXPECT_EQ(corvane::utcTimestampAt(seconds, micros), text) << text;
}

TEST(Clock, FormatsATimePointToTheSecond) {
    using namespace std::chrono;
    EXPECT_EQ(corvane::formatUtcTimestamp(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(corvane::formatUtcTimestamp(system_clock::time_point{seconds(kMoment) + milliseconds(999)}),
              "2023-03-14T09:20:30Z");
}

TEST(Clock, LocalTextIsTheSameMomentWithMillisecondsAndOffset) {
    for (const std::uint32_t micros : {123456u, 42u}) {
        const std::string text = corvane::localTimestampAt(kMoment, micros);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            text, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})([+-])(\d\d)(\d\d))")))
            << text;
        EXPECT_EQ(m[7], micros == 42 ? "000" : "123");
        // Undo the offset: the local fields minus the offset must give the UTC moment.
        using namespace std::chrono;
        const auto day = sys_days{year{std::stoi(m[1])} / std::stoi(m[2]) / std::stoi(m[3])};
        const auto local = day + hours(std::stoi(m[4])) + minutes(std::stoi(m[5])) + seconds(std::stoi(m[6]));
        const auto offset = (m[8] == "-" ? -1 : 1) * (hours(std::stoi(m[9])) + minutes(std::stoi(m[10])));
        EXPECT_EQ((local - offset).time_since_epoch(), seconds(kMoment)) << text;
    }
}

TEST(Clock, CurrentReadingsAgreeWithTheSystemClock) {
    using namespace std::chrono;
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    std::uint32_t micros = 1'000'000;
    const std::int64_t now = corvane::currentTimeSecondsAndMicros(micros);
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_LT(micros, 1'000'000u);

    EXPECT_TRUE(
        std::regex_match(corvane::currentUtcTimestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
    EXPECT_TRUE(std::regex_match(corvane::currentLocalTimestamp(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4})")));
}
