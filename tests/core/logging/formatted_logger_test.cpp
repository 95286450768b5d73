/*
 * Checks the logger that formats a statement into one line and hands it to a host callback. The
 * callback stores what it receives in the global hostLines, and the tests read a copy through
 * lines(). Most tests hold the logger directly and call log, which bypasses the level check; the
 * level test installs it with setLogger and goes through the macro instead. The fixture clears the
 * stored lines before a test and empties the logger slot after it.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "core/logging/external_logger.h"
#include "core/logging/log.h"
#include "core/system/thread_id.h"

namespace {

// The CORVANE_LOG statements in this file report this name as their module.
constexpr const char* kLogModule = "netmon";

struct HostLine {
    int level;
    std::string module;
    std::string line;
};

std::mutex hostMutex;
std::vector<HostLine> hostLines;

// Copies both strings into the record, so the pointers need to be valid only during the call. The
// lock is needed because a line can arrive on another thread than the one that reads.
void hostCallback(int level, const char* module, const char* line) {
    const std::lock_guard lock(hostMutex);
    hostLines.push_back({level, module, line});
}

class ExternalLoggerTest : public ::testing::Test {
protected:
    // hostLines outlives a single test; without this, the line counts would include lines of
    // earlier tests.
    void SetUp() override { hostLines.clear(); }
    void TearDown() override { corvane::resetLogger(); }

    static std::vector<HostLine> lines() {
        const std::lock_guard lock(hostMutex);
        return hostLines;
    }
    // Gives the id of the thread that calls it, in lower-case hex without a prefix, so it must run
    // on the thread whose line is checked. Sixteen digits and the terminator fit in the 20 bytes.
    static std::string hexThreadId() {
        char text[20];
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(corvane::currentThreadId()));
        return text;
    }
};

}  // namespace

TEST_F(ExternalLoggerTest, WritesTheLineFormat) {
    auto logger = corvane::createExternalLogger(4, hostCallback);
    logger->log(4, "netmon", "corvane::NetworkMonitor::start", "networkmonitor", 62, "Starting network monitor");
    std::ostringstream message("stream text");
    logger->log(2, "api", "f", "a.cpp", 1, message);
    // A direct call writes whatever the logger's level.
    logger->log(9, "api", "f", "a.cpp", 2, "%s", "odd level");

    const auto written = lines();
    ASSERT_EQ(written.size(), 3u);
    // regex_match must cover the whole line, so extra text before the timestamp or after the
    // closing bracket fails too. The thread id is spliced in between the two raw strings because
    // it differs from run to run.
    const std::regex expected(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z: t=)" + hexThreadId() +
        R"(: info: netmon: Starting network monitor \(corvane::NetworkMonitor::start\.networkmonitor\.62\))");
    EXPECT_TRUE(std::regex_match(written[0].line, expected)) << written[0].line;
    EXPECT_EQ(written[0].level, 4);
    EXPECT_EQ(written[0].module, "netmon");
    EXPECT_NE(written[1].line.find(": error: api: stream text (f.a.cpp.1)"), std::string::npos) << written[1].line;
    EXPECT_EQ(written[1].level, 2);
    EXPECT_NE(written[2].line.find(": unknown: api: odd level (f.a.cpp.2)"), std::string::npos) << written[2].line;
    EXPECT_EQ(written[2].line.back(), ')');
}

TEST_F(ExternalLoggerTest, SubstitutesArgumentsInFullWhateverTheirLength) {
    auto logger = corvane::createExternalLogger(4, hostCallback);
    // Long enough to show a fixed-size buffer: if the text were cut, neither the end of the guid
    // nor the source place after it would be found.
    const std::string guid(5000, 'g');
    logger->log(4, "session", "f", "s.cpp", 3, "initialize session: sdk-version=%s session-guid=%s", "1.2.3",
                guid.c_str());
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].line.find("sdk-version=1.2.3 session-guid=" + guid + " (f.s.cpp.3)"), std::string::npos);
}

TEST_F(ExternalLoggerTest, AFormatTheRuntimeRejectsGivesAnEmptyMessage) {
    auto logger = corvane::createExternalLogger(4, hostCallback);
    // A wide character that has no narrow form in the "C" locale fails the conversion.
    logger->log(4, "m", "f", "x.cpp", 5, "%ls", L"\u20ac");
    ASSERT_EQ(lines().size(), 1u);
    // The two spaces after "m:" are the separators around the empty message; the rest of the line
    // is still delivered.
    EXPECT_NE(lines()[0].line.find(": info: m:  (f.x.cpp.5)"), std::string::npos) << lines()[0].line;
}

TEST_F(ExternalLoggerTest, HandsOnEveryLineAsUtf8) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD, for each byte that begins no character
    // Invalid input is replaced byte by byte, not once per sequence: the cut-off E2 82 gives two
    // replacement characters, and the three-byte surrogate ED A0 80 gives three. Valid characters
    // of two, three and four bytes pass unchanged.
    const struct {
        std::string message;
        std::string written;
    } cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"json=\xFF\xFE", "json=" + r + r},
        {"\xC0\x80 overlong", r + r + " overlong"},
        {"cut \xE2\x82", "cut " + r + r},
        {"\xED\xA0\x80 surrogate", r + r + r + " surrogate"},
        {"\xF4\x90\x80\x80 beyond", r + r + r + r + " beyond"},
    };
    auto logger = corvane::createExternalLogger(4, hostCallback);
    for (const auto& [message, written] : cases) {
        std::ostringstream stream(message);
        logger->log(3, "json", "f", "j.cpp", 7, stream);
        // Both forms of log must treat the text alike. Each case thus yields two lines in a row,
        // which is why line i belongs to case i / 2 below.
        logger->log(3, "json", "f", "j.cpp", 7, "%s", message.c_str());
    }
    const auto received = lines();
    ASSERT_EQ(received.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_NE(received[i].line.find(": warn: json: " + cases[i / 2].written + " (f.j.cpp.7)"), std::string::npos)
            << received[i].line;
    }
}

// The host takes the line as a C string: a NUL in a quoted text would end it there, and with it the rest of the
// quote and the place in the source.
TEST_F(ExternalLoggerTest, WritesANulInAQuotedTextAsAnEscape) {
    const std::string r = "\xEF\xBF\xBD";
    // The messages are built with an explicit length, since a plain literal would stop at its
    // first NUL: "body={}", the NUL and "A" make 9 bytes.
    const struct {
        std::string message;
        std::string written;
    } cases[] = {
        {std::string("body={}\0A", 9), "body={}\\u0000A"},
        {std::string("\0\0", 2), "\\u0000\\u0000"},
        {std::string("cut \xC3\0 \xE2\x82\xAC", 10), "cut " + r + "\\u0000 \xE2\x82\xAC"},
    };
    auto logger = corvane::createExternalLogger(4, hostCallback);
    for (const auto& c : cases) {
        // Only the stream form is used here, as a "%s" argument would itself end at the NUL.
        std::ostringstream stream(c.message);
        logger->log(2, "http", "f", "h.cpp", 9, stream);
    }
    const auto received = lines();
    ASSERT_EQ(received.size(), std::size(cases));
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_NE(received[i].line.find(": error: http: " + cases[i].written + " (f.h.cpp.9)"), std::string::npos)
            << received[i].line;
    }
}

TEST_F(ExternalLoggerTest, LevelDecidesWhichStatementsReachTheHost) {
    // Level 2 admits error but not warn, which is 3; raising the level to 3 on the installed
    // logger lets the next warn through.
    corvane::setLogger(corvane::createExternalLogger(2, hostCallback));
    CORVANE_LOG(warn, "dropped");
    corvane::getLogger()->setLevel(3);
    CORVANE_LOG(warn, "kept");
    // File settings and lifecycle calls do nothing to a host logger.
    corvane::getLogger()->configure({"prefix", 1, 1, 1});
    corvane::startLogger();
    corvane::getLogger()->stop();
    CORVANE_LOG(error, "still kept");

    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0].line.find(": warn: netmon: kept ("), std::string::npos);
    EXPECT_EQ(written[1].level, 2);
}

TEST_F(ExternalLoggerTest, ReportsEachThreadsOwnId) {
    auto logger = corvane::createExternalLogger(4, hostCallback);
    std::string otherId;
    // The join puts the other thread's line first, so the order of the two records is fixed. The
    // id is taken inside the lambda for the same reason that hexThreadId reads the calling thread.
    std::thread([&] {
        otherId = hexThreadId();
        logger->log(4, "m", "f", "x.cpp", 1, "other");
    }).join();
    logger->log(4, "m", "f", "x.cpp", 1, "main");
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(otherId, hexThreadId());
    EXPECT_NE(written[0].line.find(": t=" + otherId + ": "), std::string::npos);
    EXPECT_NE(written[1].line.find(": t=" + hexThreadId() + ": "), std::string::npos);
}
