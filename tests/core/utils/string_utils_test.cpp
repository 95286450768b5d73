/*
 * Checks the string helpers on whitespace, letter case, escapes and malformed numbers. trim works
 * in place and returns its argument. tokenize and stoi report bad input through a log line instead
 * of an exception, so their tests hold a CaptureLogger and check both the result and whether
 * something was logged.
 */
#include <gtest/gtest.h>

#include "core/utils/string_utils.h"
#include "support/capture_logger.h"

using Tokens = std::vector<std::string>;

TEST(StringUtils, TrimAndRtrimRemoveAsciiWhitespace) {
    // Bytes above 0x7F do not count as whitespace: in the last case, dropping the final A0 alone
    // would leave a broken UTF-8 sequence.
    const struct {
        std::string text;
        std::string trimmed;
        std::string rtrimmed;
    } cases[] = {
        {" a b ", "a b", " a b"},
        {"  x \t\r\n", "x", "  x"},
        {" \t \t", "", ""},
        {"\v\fy\f\v", "y", "\v\fy"},
        {"", "", ""},
        {"\xC2\xA0z\xC2\xA0", "\xC2\xA0z\xC2\xA0", "\xC2\xA0z\xC2\xA0"},
    };
    for (const auto& c : cases) {
        std::string trimmed = c.text;
        std::string rtrimmed = c.text;
        // Compares addresses to show that trim returns the very string it was given and not a
        // copy.
        EXPECT_EQ(&corvane::trim(trimmed), &trimmed);
        EXPECT_EQ(trimmed, c.trimmed);
        EXPECT_EQ(corvane::rtrim(rtrimmed), c.rtrimmed);
    }
}

TEST(StringUtils, ToLowerChangesOnlyAsciiLetters) {
    std::string header = "Content-Type";
    EXPECT_EQ(corvane::toLower(header), "content-type");
    // Z alone changes; lowering C3 or 84 as single bytes would corrupt the UTF-8 letter they form
    // together.
    std::string umlaut = "\xC3\x84Z";
    EXPECT_EQ(corvane::toLower(umlaut), "\xC3\x84z");
}

TEST(StringUtils, TokenizeHonoursTheEscape) {
    corvane::test::CaptureLogger capture;
    // The number of tokens is one more than the number of unescaped separators, so empty text
    // gives one empty token and "a;" ends with one. In "a/b\/c/" the middle slash is escaped and
    // joins its token, which gives "a", "b/c" and "".
    const struct {
        std::string text;
        char separator;
        Tokens tokens;
    } cases[] = {
        {"", ';', {""}},
        {"a;b", ';', {"a", "b"}},
        {"a;", ';', {"a", ""}},
        {";", ';', {"", ""}},
        {"a\\;b", ';', {"a;b"}},
        {"a\\\\", ';', {"a\\"}},
        {"a/b\\/c/", '/', {"a", "b/c", ""}},
        {"a\\b", '\\', {"ab"}},  // separator and escape alike: every occurrence escapes
    };
    for (const auto& c : cases) EXPECT_EQ(corvane::tokenize(c.text, c.separator, '\\'), c.tokens) << c.text;
    EXPECT_TRUE(capture.lines().empty());

    // An escape with nothing after it is dropped, the token read so far is kept, and one line is
    // logged.
    EXPECT_EQ(corvane::tokenize("ab\\", ';', '\\'), Tokens{"ab"});
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Invalid terminal escape");
    EXPECT_EQ(lines[0].module, "string.utils");
    EXPECT_EQ(lines[0].function, "corvane::tokenize");
    EXPECT_EQ(lines[0].level, 3);
}

TEST(StringUtils, StoiNeverThrows) {
    corvane::test::CaptureLogger capture;
    // -1 is both a valid value and the failure result, so the log line is what separates "-1" from
    // "x1". Parsing stops at the first character that is not a digit, so "12abc" gives 12 without
    // a line. 2147483647 still fits, while one more fails.
    const struct {
        std::string text;
        int value;
        bool logged;
    } cases[] = {
        {"42", 42, false},
        {"  7", 7, false},
        {"-3", -3, false},
        {"12abc", 12, false},
        {"-1", -1, false},
        {"x1", -1, true},
        {"", -1, true},
        {"2147483648", -1, true},
        {"-2147483649", -1, true},
        {"2147483647", 2147483647, false},
    };
    for (const auto& c : cases) {
        capture.clear();
        EXPECT_EQ(corvane::stoi(c.text), c.value) << c.text;
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), c.logged ? 1u : 0u) << c.text;
        if (c.logged) {
            EXPECT_EQ(lines[0].message, "stoi failed: invalid str=" + c.text);
            EXPECT_EQ(lines[0].module, "utils");
            EXPECT_EQ(lines[0].function, "corvane::stoi");
            EXPECT_EQ(lines[0].level, 2);
        }
    }
}
