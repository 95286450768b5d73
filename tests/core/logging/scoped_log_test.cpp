/*
 * Checks the text a scoped log record writes, with a capturing logger that lives as long as the
 * test. A record gathers text through <<; the Begin tag writes a Begin line at once, and the end
 * of the scope writes an End line with what was gathered by then. The tests also cover handing a
 * record over by move and applying the logger's level separately to the two lines.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "core/logging/log.h"
#include "support/capture_logger.h"

using corvane::ScopedLog;
using Messages = std::vector<std::string>;

namespace {

ScopedLog record(const char* module = "api", int level = 4) {
    return ScopedLog(module, level, "corvane::api::start", "api.cpp", 7);
}

}  // namespace

TEST(ScopedLog, WritesBeginNowAndEndWhenItsScopeEnds) {
    corvane::test::CaptureLogger capture;
    {
        ScopedLog scope(std::move(record() << "ingest start for config="
                                           << "0b5c" << ScopedLog::Begin{}));
        // The Begin line is out while the scope is still open, so the " late" added below can
        // reach only the End line.
        EXPECT_EQ(capture.messages(), Messages{"Begin ingest start for config=0b5c"});
        scope << " late";
    }
    EXPECT_EQ(capture.messages(),
              (Messages{"Begin ingest start for config=0b5c", "End ingest start for config=0b5c late"}));
    const auto lines = capture.lines();
    for (const auto& line : lines) {
        EXPECT_EQ(line.module, "api");
        EXPECT_EQ(line.level, 4);
        EXPECT_EQ(line.function, "corvane::api::start");
        EXPECT_EQ(line.file, "api.cpp");
        EXPECT_EQ(line.line, 7);
    }
}

TEST(ScopedLog, OnlyTheRecordMovedToWritesTheEndLine) {
    corvane::test::CaptureLogger capture;
    {
        ScopedLog first = record();
        first << "moved";
        // Locals end in reverse order: second writes "End moved", and the moved-from first, ending
        // after it, must add nothing.
        ScopedLog second(std::move(first));
    }
    // Without a Begin tag only the End line is written.
    EXPECT_EQ(capture.messages(), Messages{"End moved"});
}

TEST(ScopedLog, InsertsValuesAsText) {
    corvane::test::CaptureLogger capture;
    {
        const std::string text = "s";
        const char* cString = "c";
        ScopedLog scope = record();
        // std::hex stays in force until std::dec, so 255 reads ff; without the reset the error
        // code's 13 would read d.
        scope << text << cString << 42 << 7ul << std::hex << 255 << std::dec << " "
              << std::error_code(13, std::generic_category());
    }
    EXPECT_EQ(capture.messages(), Messages{"End sc427ff generic:13"});
}

TEST(ScopedLog, WritesNothingBelowTheLoggersLevel) {
    corvane::test::CaptureLogger capture(corvane::LogLevel::warn);
    { ScopedLog scope(std::move(record("api", 4) << "quiet" << ScopedLog::Begin{})); }
    constexpr const char* kLogModule = "api";
    { CORVANE_LOG_SCOPE(info, "quiet"); }
    { CORVANE_LOG_SCOPE(warn, "loud " << 1); }
    EXPECT_EQ(capture.messages(), (Messages{"Begin loud 1", "End loud 1"}));
}

TEST(ScopedLog, DecidesAtItsEndWhetherItWritesItsEndLine) {
    // A scope that installs the logger, as the library's first one does, still ends with its End line.
    corvane::test::CaptureLogger capture(corvane::LogLevel::warn);
    constexpr const char* kLogModule = "api";
    {
        CORVANE_LOG_SCOPE(info, "init " << 1);
        // The Begin line was held back at warn, yet the text was kept, so "End init 1" can still
        // be written at info.
        capture.setLevel(corvane::LogLevel::info);
    }
    {
        CORVANE_LOG_SCOPE(info, "exit");
        capture.setLevel(corvane::LogLevel::warn);
    }
    EXPECT_EQ(capture.messages(), (Messages{"End init 1", "Begin exit"}));
}
