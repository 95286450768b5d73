#include "ingest/lumo/template_format.h"

#include <gtest/gtest.h>

#include "core/utils/regex.h"

namespace corvane {
namespace {

// Templates are expanded over captured texts; for a match whose groups hold the same texts, the regex library's
// own formatter must give the same result for every template.
TEST(ExpandTemplate, AgreesWithTheRegexLibrary) {
    const std::string subject = "xyZ";
    boost::smatch match;
    ASSERT_TRUE(boost::regex_match(subject, match, boost::regex("(?<a>x)(y)(?<b>Z)")));
    const TemplateGroups groups{{"xyZ", "x", "y", "Z"}, {{"a", 1}, {"b", 3}}};

    const char* templates[] = {
        "plain",
        "$1-$2-$3",
        "${2}0",
        "$+{a}$+{b}",
        "$+{none}",
        "$+{",
        "$+{}",
        "$+",
        "$&",
        "$$1",
        "$",
        "a$",
        "$9",
        "${1",
        "${99}",
        "$x",
        "$`|$'",
        "$MATCH",
        "${MATCH}",
        "${^MATCH}",
        "${MATCHx}",
        "$PREMATCH",
        "${^POSTMATCH}",
        "$LAST_PAREN_MATCH",
        "$LAST_SUBMATCH_RESULT",
        "$^N",
        "${^N}",
        "$-1",
        "$ 1",
        "$12345678901234567890",
        "${4294967297}",
        "\\n\\t\\a\\f\\r\\v\\e",
        "\\x41\\x4a\\x{42}",
        "\\x{zz",
        "\\x{41",
        "\\x",
        "\\xZ",
        "\\c",
        "\\cA",
        "\\u$1$2",
        "\\U$1\\E$2",
        "\\L$3Y",
        "\\l$3",
        "\\u\\L$3x",
        "\\1\\2\\9",
        "\\0101",
        "\\0",
        "\\q\\$1",
        "end\\",
        "(?1:a:b)",
        "&",
        "\\x{110000}",
    };
    for (const char* tmpl : templates) {
        EXPECT_EQ(expandTemplate(tmpl, groups), match.format(std::string(tmpl))) << tmpl;
    }
}

TEST(ExpandTemplate, GivesNamesThatNoPatternCouldHoldTheirGroups) {
    const TemplateGroups groups{{"vw", "v", "w"}, {{"a>b", 1}, {"=x", 2}}};
    EXPECT_EQ(expandTemplate("$+{a>b}/$+{=x}/$+{a}", groups), "v/w/");
}

}  // namespace
}  // namespace corvane
