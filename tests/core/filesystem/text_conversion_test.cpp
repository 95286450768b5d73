#include "core/filesystem/text_conversion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace corvane {
namespace {

// The compiler spells each wide literal in the platform's own form: a surrogate pair where wchar_t has
// 16 bits, one unit where it has 32.
TEST(TextConversion, ConvertsEveryLengthOfSequenceBothWays) {
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"plain ascii", L"plain ascii"},
        {"Zo\xC3\xAB", L"Zo\u00EB"},
        {"\xE2\x9C\x93 \xEF\xBF\xBD", L"\u2713 \uFFFD"},
        {"\xF0\x90\x80\xAF", L"\U0001002F"},  // a slash once this lost its upper bits
        {"a\xF0\x9F\x98\x80z", L"a\U0001F600z"},
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {std::string("nul\0inside", 10), std::wstring(L"nul\0inside", 10)},
    };
    for (const auto& [utf8, wide] : cases) {
        EXPECT_EQ(toWide(utf8), wide) << utf8;
        EXPECT_EQ(toUtf8(wide), utf8) << utf8;
    }
}

TEST(TextConversion, KeepsALoneSurrogateSoThatPlatformNamesConvertBack) {
    const std::wstring lone = {L'x', static_cast<wchar_t>(0xD800), L'y'};
    EXPECT_EQ(toUtf8(lone), "x\xED\xA0\x80y");
    EXPECT_EQ(toWide(toUtf8(lone)), lone);
}

TEST(TextConversion, RefusesMalformedUtf8) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"overlong slash, two bytes", "\xC0\xAF"},
        {"overlong slash, three bytes", "\xE0\x80\xAF"},
        {"overlong slash, four bytes", "\xF0\x80\x80\xAF"},
        {"overlong U+07FF", "\xE0\x9F\xBF"},
        {"overlong U+FFFF", "\xF0\x8F\xBF\xBF"},
        {"lone continuation byte", "a\x80"},
        {"byte that begins nothing", "\xFF"},
        {"five-byte form", "\xF8\x88\x80\x80\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"wrong continuation byte", "\xE2\x28\xA1"},
        {"ends inside a sequence", "ok\xF0\x90\x80"},
    };
    for (const auto& [what, text] : cases) {
        try {
            toWide(text);
            ADD_FAILURE() << what << " was accepted";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "bad conversion") << what;
        }
    }
}

}  // namespace
}  // namespace corvane
