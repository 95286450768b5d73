/*
 * Checks that the enum parsers ignore case, and that unknown text yields a default value plus one
 * warning. The table test sends each parser through parse(), which pairs the numeric value with
 * the captured log line so that both are compared at once. The other tests cover parsing with no
 * logger set up and printing, including numbers outside the named values.
 */
#include <gtest/gtest.h>

#include "core/types/enums.h"
#include "support/capture_logger.h"

using namespace corvane;

namespace {

// Parses `text` and returns the value with the warning it logged, if any.
template <typename Parse>
std::pair<int, std::string> parse(Parse parser, const std::string& text) {
    // The logger has to exist before the parser runs, and a new one for each call keeps warnings
    // of earlier cases out of the count.
    test::CaptureLogger capture;
    const int value = static_cast<int>(parser(text));
    const auto lines = capture.lines();
    // An empty string stands for "no warning"; returning here also keeps lines[0] below from being
    // read on an empty list.
    if (lines.empty()) return {value, ""};
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].module, "types");
    return {value, lines[0].function + ": " + lines[0].message};
}

}  // namespace

TEST(Enums, ParseNamesRegardlessOfCaseAndWarnOtherwise) {
    const struct {
        // Each lambda casts its enum to int, so parsers with different result types fit one
        // function type and one table.
        std::function<int(const std::string&)> parser;
        std::string text;
        int value;
        // The warning quotes the text unchanged: "prod " keeps its trailing space, matches no
        // name, and leaves two spaces before "defaulting".
        std::string warning;
    } cases[] = {
        {[](auto& t) { return int(consentFromString(t)); }, "TRUE", 1, ""},
        {[](auto& t) { return int(consentFromString(t)); }, "False", 2, ""},
        {[](auto& t) { return int(consentFromString(t)); }, "yes", 0,
         "corvane::consentFromString: unknown consent: yes defaulting to default"},
        {[](auto& t) { return int(environmentFromString(t)); }, "PROD", 0, ""},
        {[](auto& t) { return int(environmentFromString(t)); }, "prod ", 1,
         "corvane::environmentFromString: unknown environment: prod  defaulting to stage"},
        {[](auto& t) { return int(logLevelFromString(t)); }, "Trace", 6, ""},
        {[](auto& t) { return int(logLevelFromString(t)); }, "off", 0, ""},
        {[](auto& t) { return int(logLevelFromString(t)); }, "", 2,
         "corvane::logLevelFromString: unknown loglevel:  defaulting to error"},
        {[](auto& t) { return int(sourceTypeFromString(t)); }, "HOST", 0, ""},
        {[](auto& t) { return int(sourceTypeFromString(t)); }, "library", 1,
         "corvane::sourceTypeFromString: unknown source type: library defaulting to component"},
        {[](auto& t) { return int(sourceCategoryFromString(t)); }, "web", 2, ""},
        {[](auto& t) { return int(sourceCategoryFromString(t)); }, "UNKNOWN", 4,
         "corvane::sourceCategoryFromString: unknown source category: UNKNOWN defaulting to UNKNOWN"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.parser, c.text), std::make_pair(c.value, c.warning)) << c.text;
}

TEST(Enums, ParsersWithoutALoggerStillReturnTheDefault) {
    // No CaptureLogger is in scope, so the default must not depend on the warning reaching anyone.
    EXPECT_EQ(consentFromString("maybe"), Consent::useDefault);
    EXPECT_EQ(logLevelFromString("loud"), LogLevel::error);
}

TEST(Enums, PrintNamesAndAFallbackForOtherValues) {
    EXPECT_EQ(toString(LogLevel::warn), "warn");
    // The parser table gives 6 for trace and 0 for off, so 7 and -1 lie just outside that range on
    // either side.
    EXPECT_EQ(toString(static_cast<LogLevel>(7)), "unknown");
    EXPECT_EQ(toString(static_cast<LogLevel>(-1)), "unknown");
    EXPECT_EQ(toString(Environment::prod), "prod");
    EXPECT_EQ(toString(static_cast<Environment>(2)), "unknown");
    EXPECT_EQ(toString(SourceCategory::SERVICE), "SERVICE");
    EXPECT_EQ(toString(SourceCategory::UNKNOWN), "UNKNOWN");
    // The fallback text here equals a real name, so the printed form cannot tell 9 from UNKNOWN.
    EXPECT_EQ(toString(static_cast<SourceCategory>(9)), "UNKNOWN");
}
