/*
 * Runs the JSON helpers on tables of inputs and compares the exact text, value or error that comes
 * back. Warnings count as results too, so some tests hold a CaptureLogger while they call the
 * helper and then read what was logged. Merging is checked twice: on small hand-written cases, and
 * against a plain model, mergeByScan, on objects that generatedObject builds from numbers. The
 * model has to keep the same rule as the library's merge, so a change to the order or precedence
 * of members must be made in both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/json/json_document.h"
#include "core/json/json_error.h"
#include "core/json/json_limits.h"
#include "core/json/json_utils.h"
#include "core/types/error.h"
#include "support/capture_logger.h"

namespace corvane {
namespace {

using StringMap = std::unordered_map<std::string, std::string>;

// The UTF-8 byte order mark. It is three bytes long, which shows in reported error offsets.
const std::string kBom = "\xEF\xBB\xBF";

// Depth 2 gives [[]]: the innermost array is empty, so the text has 2 * depth characters.
std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ValidJson, TellsObjectsAndValuesApart) {
    // 2e308 is refused because it exceeds the largest double, about 1.8e308, while 0e400 is zero
    // whatever its exponent. The object around nestedArrays is a level of its own, so
    // kMaxJsonDepth - 1 arrays inside it just reach the limit and one more passes it.
    const struct {
        std::string text;
        bool object;
        bool value;
    } cases[] = {
        {"{}", true, true},
        {" {\"a\":[1,{}]}\n", true, true},
        {kBom + "{}", true, true},
        {"[]", false, true},
        {"5", false, true},
        {"\"s\"", false, true},
        {"", false, false},
        {"{", false, false},
        {"{} {}", false, false},
        {"{\"a\":2e308}", false, false},
        {"{\"a\":" + nestedArrays(kMaxJsonDepth - 1) + "}", true, true},
        {"{\"a\":" + nestedArrays(kMaxJsonDepth) + "}", false, false},
        {nestedArrays(500'000), false, false},
        {"{\"a\":\"\xFF\"}", false, false},
        {"\"\\udc00\"", false, false},
        {"{\"a\":0e400}", true, true},
        {"0E+400", false, true},
    };
    for (const auto& [text, object, value] : cases) {
        // The cut to 40 characters keeps a failure readable, as one of the texts is a million
        // brackets long.
        EXPECT_EQ(validJSON(text), object) << text.substr(0, 40);
        EXPECT_EQ(validJSONValue(text), value) << text.substr(0, 40);
    }
}

TEST(ValidJson, WarnsWithTheTextAndTheReason) {
    test::CaptureLogger logs(LogLevel::warn);
    EXPECT_FALSE(validJSON("{\"a\":}"));
    EXPECT_FALSE(validJSON("[1]"));
    EXPECT_FALSE(validJSONValue(kBom + "x"));
    // Offsets count bytes from the start of the text: in {"a":} the closing brace is byte 5, and
    // the x after the mark is byte 3. The text [1] parses well but is no object, hence a warning
    // whose reason is 'No error.' at 0.
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                   "invalid json={\"a\":} parse err='Invalid value.' at 5",
                                   "invalid json=[1] parse err='No error.' at 0",
                                   "invalid json=" + kBom + "x parse err='Invalid value.' at 3",
                               }));
    EXPECT_EQ(logs.lines()[0].module, "json");
    EXPECT_EQ(logs.lines()[0].level, static_cast<int>(LogLevel::warn));
}

TEST(MergeJson, MergesObjectsDeeplyAndReplacesEverythingElse) {
    const struct {
        const char* data;
        const char* extra;
        const char* merged;
    } cases[] = {
        {R"({"a":1,"b":{"c":1,"d":[1]}})", R"({"b":{"d":[2],"e":2},"f":3})",
         R"({"a":1,"b":{"c":1,"d":[2],"e":2},"f":3})"},
        {R"({"o":{"x":1}})", R"({"o":1})", R"({"o":1})"},
        {R"({"o":1})", R"({"o":{"x":1}})", R"({"o":{"x":1}})"},
        {R"({"a":1})", R"({"a":2,"a":{"b":1}})", R"({"a":{"b":1}})"},
        {"not json", R"({"x":[true,null,"s"]})", R"({"x":[true,null,"s"]})"},
        {R"({ "a" : 1 })", "[1]", R"({ "a" : 1 })"},
        {"[1]", "{", "{}"},
    };
    // Data that cannot be used counts as {}, whereas an extra that cannot be used leaves good data
    // as it was, down to its blanks. Repeated names in the extra apply in turn: a goes from 1 to 2
    // to {"b":1}. Arrays are replaced, not joined, so [1] and [2] give [2].
    for (const auto& [data, extra, merged] : cases) {
        std::string target = data;
        mergeJSON(target, extra);
        EXPECT_EQ(target, merged) << data << " + " << extra;
    }
}

// The merge rule member by member: the first target member of the name takes the source member, or it is
// appended.
void mergeByScan(rapidjson::Value& target, const rapidjson::Value& source,
                 rapidjson::Document::AllocatorType& allocator) {
    for (const auto& member : source.GetObject()) {
        // The search starts over for each source member and also covers members appended earlier
        // in this loop. A name that the source repeats therefore changes the member it appended
        // before instead of adding a second one.
        auto found = target.MemberBegin();
        while (found != target.MemberEnd() && found->name != member.name) ++found;
        if (found == target.MemberEnd()) {
            // Name and value are copied with the target's allocator, because the target must own
            // what it holds after the source is gone.
            target.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator),
                             allocator);
        } else if (found->value.IsObject() && member.value.IsObject()) {
            mergeByScan(found->value, member.value, allocator);
        } else {
            // Reached unless both sides are objects; the old value goes as a whole, and the member
            // keeps its place in the order.
            found->value.CopyFrom(member.value, allocator);
        }
    }
}

// `count` members whose names repeat every `distinct`; every third value is an object that holds a nested one.
std::string generatedObject(const std::string& prefix, int count, int distinct, int salt) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        // Long names are kept apart from the member array, short ones inside it; a NUL makes a name of its own.
        const int name = (i * salt) % distinct;
        text += "\"" + prefix + std::to_string(name) + (name % 5 == 0 ? "\\u0000x" : "") +
                (name % 7 == 0 ? std::string(40, 'l') : "") + "\":";
        // The kind follows the position and not the name, so with different salts one name can
        // meet different kinds. For salt 7 and distinct 8, i = 2 makes n6 an object, while salt 1
        // makes n6 a number. The q inside holds the salt and so tells which side a value came
        // from.
        switch ((i + salt) % 3) {
            case 0:
                text += R"({"o":)" + std::to_string(i) + R"(,"p":{"q":)" + std::to_string(salt) + "}}";
                break;
            case 1:
                text += std::to_string(i);
                break;
            default:
                text += "[" + std::to_string(i) + "]";
                break;
        }
    }
    return text + "}";
}

TEST(MergeJson, LargeObjectsMergeInTheOrderAndPrecedenceOfSmallOnes) {
    // The pairs cover small and large on either side, names that repeat within the target (40
    // members, 30 names) and within the source (6000 members, 3000 names), and sources that partly
    // match and partly append.
    const struct {
        int targetCount, targetDistinct, sourceCount, sourceDistinct;
    } cases[] = {{3, 3, 2, 2}, {40, 30, 8, 8}, {3000, 2000, 3000, 4000}, {5, 5, 6000, 3000}, {6000, 6000, 3, 3}};
    for (const auto& [targetCount, targetDistinct, sourceCount, sourceDistinct] : cases) {
        SCOPED_TRACE(testing::Message() << targetCount << " into " << sourceCount);
        rapidjson::Document merged;
        rapidjson::Document expected;
        rapidjson::Document source;
        const std::string target = generatedObject("n", targetCount, targetDistinct, 1);
        ASSERT_TRUE(parseDocument(merged, target).ok());
        ASSERT_TRUE(parseDocument(expected, target).ok());
        ASSERT_TRUE(parseDocument(source, generatedObject("n", sourceCount, sourceDistinct, 7)).ok());

        mergeJSONObjects(merged, source, merged.GetAllocator());
        mergeByScan(expected, source, expected.GetAllocator());
        // Text is compared because it shows the order of the members, which rapidjson's own
        // equality of objects ignores.
        EXPECT_EQ(jsonValueToString(merged), jsonValueToString(expected));
    }
}

// The least time of a few merges of `source` into a fresh copy of `target`.
std::chrono::nanoseconds fastestMerge(const std::string& target, const rapidjson::Document& source) {
    auto fastest = std::chrono::nanoseconds::max();
    for (int run = 0; run < 3; ++run) {
        rapidjson::Document merged;
        EXPECT_TRUE(parseDocument(merged, target).ok());
        // The clock starts after the parse, so that the time covers the merge alone. A fresh
        // target is parsed for each run, since the merge changes it.
        const auto begin = std::chrono::steady_clock::now();
        mergeJSONObjects(merged, source, merged.GetAllocator());
        fastest = std::min(fastest, std::chrono::steady_clock::now() - begin);
        // No generated name is z, so the one member of the other target survives beside those of
        // the source.
        EXPECT_EQ(merged.MemberCount(), source.MemberCount() + (target == "{}" ? 0 : 1));
    }
    return fastest;
}

TEST(MergeJson, ALargeObjectMergesIntoAnEmptyOneAsFastAsIntoAnyOther) {
    rapidjson::Document source;
    ASSERT_TRUE(parseDocument(source, generatedObject("n", 40000, 40000, 1)).ok());
    // Both times come from the same source on the same machine, so the bound holds on slow and
    // fast ones. The fixed 20 ms absorb noise when both are short: 10 ms into one member allows 70
    // ms into the empty object.
    const auto intoOne = fastestMerge(R"({"z":1})", source);
    const auto intoEmpty = fastestMerge("{}", source);
    // Both grow with the members once; a scan of the growing target for each member would take hundreds of times
    // longer.
    EXPECT_LE(intoEmpty, 5 * intoOne + std::chrono::milliseconds(20))
        << "into {}: " << intoEmpty.count() << " ns, into one member: " << intoOne.count() << " ns";
}

TEST(MergeJson, WarnsAboutWhatItCannotMerge) {
    test::CaptureLogger logs(LogLevel::warn);
    std::string data = "x";
    mergeJSON(data, "y");
    // Each unusable text is reported twice, first with the reason from the parse and then with the
    // role it had, data before extra.
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                   "invalid json=x parse err='Invalid value.' at 0",
                                   "invalid json data=x",
                                   "invalid json=y parse err='Invalid value.' at 0",
                                   "invalid json extra=y",
                               }));
    EXPECT_EQ(data, "{}");
}

TEST(MergeJson, KeepsNumbersExact) {
    std::string data = R"({"u":18446744073709551615,"i":-9223372036854775808,"d":1.0,"z":-0.0,"n":1e-400})";
    // The merge writes the whole text anew, so the untouched members pass through parser and
    // writer too. The two integers are the limits of uint64 and int64; 1e-400 is too small for a
    // double and becomes 0.0, and -0.0 keeps its sign.
    mergeJSON(data, R"({"e":0.1,"o":0e400})");
    EXPECT_EQ(data, R"({"u":18446744073709551615,"i":-9223372036854775808,"d":1.0,"z":-0.0,"n":0.0,"e":0.1,"o":0.0})");

    // 17 significant digits of random doubles come back as the same doubles.
    std::mt19937_64 random(11);
    std::vector<double> expected;
    std::string extra = "{";
    // Any 64 random bits are read as a double, which reaches all magnitudes; the fixed seed
    // repeats the same values in each run.
    while (expected.size() < 5000) {
        const std::uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // The difference is 0 for a finite value and NaN for infinity or NaN, and NaN compares
        // unequal to 0.
        if (value - value != 0) continue;  // infinity or NaN
        char digits[40];
        // Precision 16 counts the digits after the point, which makes 17 with the one before it.
        // No terminating NUL is written, hence the string built from digits to end.
        const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 16).ptr;
        extra +=
            (expected.empty() ? "\"v" : ",\"v") + std::to_string(expected.size()) + "\":" + std::string(digits, end);
        expected.push_back(value);
    }
    extra += "}";
    data = "{}";
    mergeJSON(data, extra);
    rapidjson::Document document;
    ASSERT_TRUE(parseDocument(document, data).ok());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double value = document["v" + std::to_string(i)].GetDouble();
        // Bits are compared since == would take 0.0 and -0.0 for the same number.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected[i])) << expected[i];
    }
}

TEST(JsonValueToString, GivesStringsWholeAndOtherValuesCompact) {
    rapidjson::Document document;
    ASSERT_TRUE(parseDocument(document, R"({"s":"a\u0000b","n":5,"t":true,"o":{ "k" : [1, 2.5] }})").ok());
    // A string comes back without quotes or escapes. The length 3 is needed because a constructor
    // from a plain literal would stop at the NUL.
    EXPECT_EQ(jsonValueToString(document["s"]), std::string("a\0b", 3));
    EXPECT_EQ(jsonValueToString(document["n"]), "5");
    EXPECT_EQ(jsonValueToString(document["t"]), "true");
    EXPECT_EQ(jsonValueToString(document["o"]), R"({"k":[1,2.5]})");
}

TEST(ParseStringMap, CollectsTheTopLevelStrings) {
    // The number b and the object c are left out, and the string inside c is not lifted to the
    // top.
    EXPECT_EQ(parseStringMap(R"({"a":"1","b":2,"c":{"d":"e"}})"), (StringMap{{"a", "1"}}));
    EXPECT_EQ(parseStringMap(kBom + R"({"a":"1"})"), (StringMap{{"a", "1"}}));
}

TEST(ParseStringMap, RefusesTextThatIsNoObject) {
    for (const char* text : {"[]", "", "{\"a\":"}) {
        try {
            parseStringMap(text);
            // Reached when no exception came; it records the failure and lets the remaining texts
            // run.
            ADD_FAILURE() << text;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), CorvaneError::invalid_json) << text;
        }
    }
}

TEST(StringMapToJson, WritesEscapedStringMembers) {
    EXPECT_EQ(stringMapToJSON({}), "{}");
    const std::string text = stringMapToJSON({{"k", "a\"b"}});
    EXPECT_EQ(text, R"({"k":"a\"b"})");
    EXPECT_TRUE(validJSON(text));
    // The length 7 counts the NUL at the end: tab, two control characters, a slash, the two bytes
    // of é, and the NUL. Slash and é pass unescaped.
    EXPECT_EQ(jsonStringMember({"t\\", std::string("\t\x01\x1f/\xC3\xA9\0", 7)}), R"("t\\":"\t\u0001\u001F/é\u0000")");

    const StringMap map = {{"a", "1"}, {"b", "x y"}, {"c", ""}};
    // The maps are compared rather than the text, because an unordered_map promises no order of
    // its members.
    EXPECT_EQ(parseStringMap(stringMapToJSON(map)), map);
}

TEST(JsonFromDottedKey, NestsTheValueAlongThePath) {
    const struct {
        const char* path;
        std::string value;
        const char* json;
    } cases[] = {
        {"x", "true", R"({"x":true})"},
        {" a.b ", "info", R"({"a":{"b":"info"}})"},
        {"", "7", "7"},
        {"reserved.log.level", "info", R"({"reserved":{"log":{"level":"info"}}})"},
        {"a.'b.c'", "[1]", R"({"a":{"b.c":[1]}})"},
        {"p", "say \"hi\"", R"({"p":"say \"hi\""})"},
        {"p", "", R"({"p":""})"},
        {"p", kBom + "{}", R"({"p":{}})"},
    };
    // A value that is valid JSON goes in as it is, and any other becomes a string: true stays a
    // boolean, info gains quotes. An empty path adds no object around the value, and quotes keep
    // the dot of b.c inside one key.
    for (const auto& [path, value, json] : cases) {
        EXPECT_EQ(jsonFromDottedKey(path, value), json) << path;
        EXPECT_TRUE(validJSONValue(json)) << path;
    }
}

TEST(JsonFromDottedKey, NeverLogsTheApiKey) {
    test::CaptureLogger logs(LogLevel::trace);
    // The value is no JSON, so the check of an ordinary value would quote it in a warning.
    EXPECT_EQ(jsonFromDottedKey("setup.ingest.apiKey", "secret-key"),
              R"({"setup":{"ingest":{"apiKey":"secret-key"}}})");
    EXPECT_TRUE(logs.find("secret-key").empty());
    // The counterpart: under another key the same kind of value is logged once, which shows that
    // the empty search above is due to the key.
    jsonFromDottedKey("setup.ingest.project", "name");
    EXPECT_EQ(logs.find("invalid json=name").size(), 1u);
}

TEST(SplitDottedKey, HonoursQuotes) {
    const struct {
        const char* path;
        std::vector<std::string> parts;
    } cases[] = {
        {"a.b.c", {"a", "b", "c"}},  {"a.'b.c'", {"a", "b.c"}},
        {"\"x.y\".z", {"x.y", "z"}}, {"a..b", {"a", "", "b"}},
        {"a.", {"a", ""}},           {" \t", {}},
        {"a.'b.c", {"a", "'b.c"}},   {"a.x'b.c'y", {"a", "x'b.c'y"}},
    };
    // Neighbouring dots and a trailing dot give empty parts, but a path of blanks gives no part at
    // all. A quote protects the dots after it even when it is not closed; it is removed only where
    // a pair encloses the whole part, so x'b.c'y keeps both.
    for (const auto& [path, parts] : cases) EXPECT_EQ(splitDottedKey(path), parts) << path;
}

TEST(Unquote, RemovesOneMatchingPair) {
    const struct {
        const char* text;
        const char* result;
    } cases[] = {{"'a'", "a"}, {"\"a\"", "a"}, {"''", ""}, {"'a\"", "'a\""}, {"'", "'"}, {"\"\"a\"\"", "\"a\""}};
    // A single quote character is its own first and last character but no pair, so it stays. One
    // layer goes at a time: ""a"" becomes "a".
    for (const auto& [text, result] : cases) EXPECT_EQ(unquote(text), result) << text;
    EXPECT_EQ(jsonKeyValueObject("k", "[1]"), R"({"k":[1]})");
}

}  // namespace
}  // namespace corvane
