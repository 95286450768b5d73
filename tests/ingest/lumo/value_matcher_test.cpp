#include "ingest/lumo/value_matcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "core/utils/regex.h"
#include "ingest/lumo/substitution.h"

namespace corvane {
namespace {

const std::string* absent = nullptr;

std::string value(const char* text) {
    return text;
}

TEST(ValueMatcher, RecordsTheGroupsOfEachMatchWithWhetherTheyHadAValue) {
    ValueMatcher matcher;
    const auto ac = value("ac");
    EXPECT_TRUE(matcher.match(Pattern("a(b)?c", false), &ac));
    EXPECT_TRUE(matcher.match(Pattern(".*", false), absent));
    EXPECT_TRUE(matcher.match(Pattern("(x)?", false), absent));
    const auto other = value("xabc");
    EXPECT_FALSE(matcher.match(Pattern("abc", false), &other));  // whole-text matching; records nothing

    EXPECT_EQ(matcher.checkTemplate("<$1>"), 0);  // the empty text of a present value
    EXPECT_EQ(matcher.checkTemplate("$2"), 1);    // its pair had no value
    EXPECT_EQ(matcher.checkTemplate("$3"), 1);    // no such group
    EXPECT_EQ(matcher.checkTemplate("no refs"), 0);
    EXPECT_EQ(matcher.format("<$1>"), "<>");
}

TEST(ValueMatcher, IgnoresCaseOnlyWhenAsked) {
    const auto upper = value("ABC");
    EXPECT_TRUE(ValueMatcher().match(Pattern("abc", true), &upper));
    EXPECT_FALSE(ValueMatcher().match(Pattern("abc", false), &upper));
}

TEST(ValueMatcher, ChecksEveryUnescapedReference) {
    ValueMatcher matcher;
    const auto x = value("x");
    ASSERT_TRUE(matcher.match(Pattern("(?<k>x)", false), &x));
    const struct {
        const char* tmpl;
        int result;
    } cases[] = {
        {"$0", 1},    {"$1", 0},        {"$$1", 0},      {"$$$1", 0}, {"$$$2", 1},    {"a$2", 1},
        {"$+{k}", 0}, {"$$+{nope}", 0}, {"$+{nope}", 1}, {"${2}", 0}, {"$1$+{k}", 0},
    };
    for (const auto& [tmpl, result] : cases) EXPECT_EQ(matcher.checkTemplate(tmpl), result) << tmpl;
    EXPECT_THROW(matcher.checkTemplate("$4294967296"), std::out_of_range);
}

TEST(ValueMatcher, ExpandsTheGroupsOfAllPatternsAndMembersAtOnce) {
    ValueMatcher matcher;
    const auto xy = value("xy");
    const auto z = value("z");
    ASSERT_TRUE(matcher.match(Pattern("(?<a>x)(y)", false), &xy));
    ASSERT_TRUE(matcher.match(Pattern("(z)", false), &z));
    // The first pattern that names a group decides its text; of two members of one name the first one's value
    // counts; a member that is no string gives its JSON text.
    rapidjson::Document event;
    event.Parse(R"({"a":"member a","m>(":"member","a":"second","n":5})");
    const MemberLookup members(event);
    matcher.addMembers(members);
    EXPECT_EQ(matcher.format("$1-$2-$3-$+{a}"), "x-y-z-x");
    EXPECT_EQ(matcher.format("$4|$5|$6|$7|$+{m>(}|$+{n}"), "member a|member|member a|5|member|5");
    // After the captured groups come the named ones, in the order first recorded.
    EXPECT_EQ(matcher.format("$8|$9|$10|$11"), "x|member|5|");
    EXPECT_EQ(matcher.format("$&"), "xyzmember amembermember a5xmember5");
    EXPECT_EQ(matcher.format("$+"), "5");
    EXPECT_EQ(matcher.checkTemplate("$+{m>(}$7"), 0);
    EXPECT_EQ(matcher.checkTemplate("$8"), 1);
    EXPECT_EQ(matcher.checkTemplate("$+{second}"), 1);
}

// The lookups that scan the members and those that go through the index built later find the same member: the
// first of its name.
TEST(MemberLookup, FindsTheFirstMemberOfANameByScanOrByIndex) {
    rapidjson::Document event;
    event.Parse(R"({"a":1,"b":2,"a":3,"c":4})");
    const MemberLookup members(event);
    for (int round = 0; round < 3; ++round) {
        const struct {
            const char* name;
            const rapidjson::Value* value;
        } cases[] = {{"a", &event["a"]}, {"c", &event["c"]}, {"d", nullptr}, {"", nullptr}};
        for (const auto& [name, value] : cases) EXPECT_EQ(members.find(name), value) << name << " in round " << round;
    }
    EXPECT_EQ(members.find("a")->GetInt(), 1);
}

TEST(ValueMatcher, SkipsLookBehindsWhenItFindsGroupNames) {
    const struct {
        const char* pattern;
        const char* value;
    } cases[] = {{"a(?<=a)(?<n>b)", "ab"}, {"(?<!x)(?<n>b)", "b"}, {"(?<n>b)(?<=b)", "b"}};
    for (const auto& [pattern, text] : cases) {
        ValueMatcher matcher;
        const auto subject = value(text);
        ASSERT_TRUE(matcher.match(Pattern(pattern, false), &subject)) << pattern;
        EXPECT_EQ(matcher.checkTemplate("$+{n}"), 0) << pattern;
        EXPECT_EQ(matcher.format("$+{n}"), "b") << pattern;
    }
}

TEST(Pattern, NamesTheGroupsAsASearchOfItsTextWould) {
    // The names of (?<name> up to the first '>', look-behinds left out, as this search finds them.
    const boost::regex search(R"(\?<(?![=!])(.*?)>)");
    const char* const patterns[] = {"(?<a>x)(?<b>y)", "(?<a>(?<b>c))", "a(?<=a)(?<n>b)(?<!x)",
                                    "(?<>x)",         "\\?<x>",        "(?<a?<b>)",
                                    "(?<n",           "x?<",           "?<=?<!?<m>"};
    for (const std::string pattern : patterns) {
        std::vector<std::string> expected;
        for (boost::sregex_iterator it(pattern.begin(), pattern.end(), search), end; it != end; ++it) {
            expected.push_back((*it)[1].str());
        }
        EXPECT_EQ(Pattern(pattern, false).groupNames(), expected) << pattern;
    }
}

TEST(ValueMatcher, KeepsTheErrorOfAPatternThatDoesNotCompileForEachUse) {
    const Pattern broken("a(", false);
    const auto text = value("a");
    for (int use = 0; use < 2; ++use) EXPECT_THROW(ValueMatcher().match(broken, &text), boost::regex_error);
}

TEST(EscapeRegex, EscapesEveryMetacharacter) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"a.b c", "a\\.b\\ c"},
        {"1+1=2?", "1\\+1=2\\?"},
        {"C:\\Users\\x", "C:\\\\Users\\\\x"},
        {"tab\there", "tab\\\there"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escapeRegex(text), escaped) << text;

    // Escaped, any text is a pattern that matches exactly itself.
    const std::string all = "-[]{}()*+?.,\\^$|# \t\n\v\f\rplain";
    EXPECT_TRUE(boost::regex_match(all, boost::regex(escapeRegex(all))));
    EXPECT_FALSE(boost::regex_match(std::string("x") + all, boost::regex(escapeRegex(all))));
}

TEST(ApplySubstitution, AppliesSedStyleCommands) {
    const struct {
        const char* value;
        const char* command;
        const char* out;
    } cases[] = {
        {"foo", "/o/0/g", "f00"},      {"foo", "/o/0/", "f0o"},
        {"foo", "/o/0", "f0o"},        {"foo", "s/o/0/g", "f00"},
        {"foo", "/O/0/gi", "f00"},     {"foo", "/O/0/g", "foo"},
        {"xa/by", "/a\\/b/c/", "xcy"}, {"a1b22", "/\\\\d+/<$&>/g", "a<1>b<22>"},
    };
    for (const auto& [text, command, expected] : cases) {
        std::string out = "unchanged";
        EXPECT_TRUE(applySubstitution(text, command, out)) << command;
        EXPECT_EQ(out, expected) << command;
    }
    for (const char* malformed : {"/o/0/g/x", "o/0"}) {
        std::string out = "unchanged";
        EXPECT_FALSE(applySubstitution("foo", malformed, out)) << malformed;
        EXPECT_EQ(out, "unchanged") << malformed;
    }
    std::string out;
    EXPECT_THROW(applySubstitution("foo", "/(/x/", out), boost::regex_error);
}

}  // namespace
}  // namespace corvane
