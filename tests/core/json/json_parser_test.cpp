/*
 * Feeds JSON texts to parseJSON and checks the returned code together with the events that reach
 * the handler nodes. The parser calls the current node for each value. For an object or array,
 * that node returns the child that receives the contents and then an end event, after which the
 * parent continues. Recording nodes write into one shared journal, so its order is the order of
 * delivery across nodes. Events delivered before a failure are not taken back, and a parse that
 * fails reports no end for the root.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/json_error.h"
#include "core/json/json_limits.h"
#include "core/json/json_parser.h"
#include "core/json/string_map_parser.h"
#include "recording_parser.h"
#include "support/capture_logger.h"

namespace corvane {
namespace {

using test::RecordingParser;
using Journal = std::vector<std::string>;

// The object counts as the first level, so nested(3) gives {"a":[[]]}. `depth` must be at least 1,
// because 0 would wrap around in `depth - 1`. A container passed as `inner` adds one more level.
std::string nested(std::size_t depth, const std::string& inner = "") {
    // An object holding arrays down to `depth` levels in all.
    return "{\"a\":" + std::string(depth - 1, '[') + inner + std::string(depth - 1, ']') + "}";
}

TEST(ParseJson, EmptyObjectEndsTheRootOnce) {
    const auto root = RecordingParser::root();
    EXPECT_EQ(parseJSON("{}", root), JsonErrorCode::success);
    EXPECT_EQ(root->journal(), Journal{"root:end"});
}

// Bytes are checked while strings are read. Overlong forms such as C0 AF, truncated sequences and
// code points above U+10FFFF (F4 90 80 80) are encoding errors. A surrogate counts as a surrogate
// error, whether written as raw bytes (ED A0 80) or as an escape. A leading byte order mark is not
// skipped and fails as an invalid value.
TEST(ParseJson, ReportsSyntaxErrorsWithTheirCodes) {
    // The text is a std::string because some cases contain a NUL. Those are built with an explicit
    // length, as a plain literal would end at the NUL and turn "{}\0A" into a valid "{}".
    const struct {
        std::string text;
        JsonErrorCode code;
    } cases[] = {
        {"", JsonErrorCode::document_empty},
        {"   ", JsonErrorCode::document_empty},
        {"{}{}", JsonErrorCode::document_root_not_singular},
        {"{} x", JsonErrorCode::document_root_not_singular},
        // The text is read by its length: a NUL after the root is something after the root.
        {std::string("{}\0A", 4), JsonErrorCode::document_root_not_singular},
        {std::string("{} \0", 4), JsonErrorCode::document_root_not_singular},
        {std::string("{\"a\":\"\0\"}", 9), JsonErrorCode::string_miss_quotation_mark},
        {"{\"a\":tru}", JsonErrorCode::value_invalid},
        {"\xEF\xBB\xBF{}", JsonErrorCode::value_invalid},
        {"{1:2}", JsonErrorCode::object_miss_name},
        {"{\"a\" 1}", JsonErrorCode::object_miss_colon},
        {"{\"a\":1 \"b\":2}", JsonErrorCode::object_miss_comma_or_curly_bracket},
        {"{\"a\":[1 2]}", JsonErrorCode::array_miss_comma_or_square_bracket},
        {"{\"a\":\"\\u12G4\"}", JsonErrorCode::string_unicode_escape_invalid_hex},
        {"{\"a\":\"\\uD800x\"}", JsonErrorCode::string_unicode_surrogate_invalid},
        {"{\"a\":\"\\q\"}", JsonErrorCode::string_escape_invalid},
        {"{\"a\":\"open", JsonErrorCode::string_miss_quotation_mark},
        {"{\"a\":1.}", JsonErrorCode::number_miss_fraction},
        {"{\"a\":1e}", JsonErrorCode::number_miss_exponent},
        // Bytes that are no UTF-8, and escapes of half a surrogate pair alone, in values and names alike.
        {"{\"a\":\"\xFF\"}", JsonErrorCode::string_invalid_encoding},
        {"{\"a\":\"\xC0\xAF\"}", JsonErrorCode::string_invalid_encoding},
        {"{\"a\":\"\xED\xA0\x80\"}", JsonErrorCode::string_unicode_surrogate_invalid},
        {"{\"a\":\"\xE0\x80\xAF\"}", JsonErrorCode::string_invalid_encoding},
        {"{\"a\":\"\xF0\x9F\x98\"}", JsonErrorCode::string_invalid_encoding},
        {"{\"a\":\"\x80\"}", JsonErrorCode::string_invalid_encoding},
        {"{\"a\":\"\xF4\x90\x80\x80\"}", JsonErrorCode::string_invalid_encoding},
        {"{\"a\":\"caf\xE9\"}", JsonErrorCode::string_invalid_encoding},
        {"{\"caf\xE9\":1}", JsonErrorCode::string_invalid_encoding},
        {"{\"a\":\"\\udc00\"}", JsonErrorCode::string_unicode_surrogate_invalid},
        {"{\"\\uDFFFx\":1}", JsonErrorCode::string_unicode_surrogate_invalid},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(parseJSON(text, RecordingParser::root()), code) << text;
}

// These texts are valid JSON, but no node exists yet to take a value outside an object. The parse
// therefore fails with the handler error instead of a syntax code, and the root does not even see
// an end.
TEST(ParseJson, RootThatIsNoObjectIsRefusedUntouched) {
    for (const char* text : {"[1]", "5", "\"s\"", "true", "null"}) {
        const auto root = RecordingParser::root();
        EXPECT_EQ(parseJSON(text, root), JsonErrorCode::exception_thrown) << text;
        EXPECT_TRUE(root->journal().empty()) << text;
    }
}

// Integers arrive as int when they have a minus sign and as uint otherwise, as long as they fit 64
// bits. One step further, at 18446744073709551616, they become doubles. A fraction or exponent
// makes a double even of a whole number like 1.0. "-0" is an integer and loses its sign, while
// "-1e-400" is a double and keeps it.
TEST(ParseJson, DeliversNumbersByTheirKind) {
    const struct {
        const char* value;
        const char* event;
    } cases[] = {
        {"-5", "root:int(a,-5)"},
        {"5", "root:uint(a,5)"},
        {"-0", "root:int(a,0)"},
        {"18446744073709551615", "root:uint(a,18446744073709551615)"},
        {"-9223372036854775808", "root:int(a,-9223372036854775808)"},
        {"18446744073709551616", "root:double(a,1.8446744073709552e+19)"},
        {"-9223372036854775809", "root:double(a,-9.2233720368547758e+18)"},
        {"1.0", "root:double(a,1)"},
        {"1e2", "root:double(a,100)"},
        {"-2.5E-3", "root:double(a,-0.0025000000000000001)"},
        {"1.7976931348623157e308", "root:double(a,1.7976931348623157e+308)"},
        {"5e-324", "root:double(a,4.9406564584124654e-324)"},
        // Below the smallest double: zero, with the value's sign.
        {"0.00000000000000001e-2147483639", "root:double(a,0)"},
        {"-1e-400", "root:double(a,-0)"},
        // Zero, whatever its exponent.
        {"0e400", "root:double(a,0)"},
        {"-0.000E+99999999999", "root:double(a,-0)"},
    };
    for (const auto& [value, event] : cases) {
        const auto root = RecordingParser::root();
        EXPECT_EQ(parseJSON(std::string("{\"a\":") + value + "}", root), JsonErrorCode::success) << value;
        EXPECT_EQ(root->journal(), (Journal{event, "root:end"})) << value;
    }
}

// The limit applies to the value, not to how it is written: 18e307 is 1.8e308, just above the
// largest double of about 1.798e308, and 0.1e310 is 1e309. Too small a number becomes zero, but
// too large a one is an error and not infinity.
TEST(ParseJson, NumberBeyondTheDoubleRangeIsError13) {
    for (const char* value : {"2e308", "-2e308", "1.7976931348623159e308", "1e2147483648", "18e307", "0.1e310",
                              "100000000000000000000000000000e300"}) {
        const auto root = RecordingParser::root();
        EXPECT_EQ(parseJSON(std::string("{\"before\":1,\"a\":") + value + "}", root), JsonErrorCode::number_too_big)
            << value;
        // The member before the bad number has already been delivered, so a handler must not treat
        // its data as complete until the parse succeeds.
        EXPECT_EQ(root->journal(), Journal{"root:uint(before,1)"}) << value;
    }
}

// Conversion that rounds wrongly shows up within a few thousand 17-digit decimals.
TEST(ParseJson, SeventeenDigitDoublesKeepTheirValue) {
    class Collector : public JsonDefaultParser {
    public:
        void onDouble(const std::string&, double value) override { values.push_back(value); }
        std::vector<double> values;
    };
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::vector<double> expected;
    std::string text = "{";
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns, unlike random values from an interval, spread over the whole range
        // of exponents, including subnormal numbers.
        std::uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // NaN, the one value unequal to itself, and the infinities have no JSON form, so they are
        // left out of both the text and the expected values.
        if (value != value || value == std::numeric_limits<double>::infinity() ||
            value == -std::numeric_limits<double>::infinity()) {
            continue;
        }
        // 16 digits after the point make 17 significant ones, enough to identify a double exactly.
        // The longest result, such as -1.7976931348623157e+308, takes 24 characters. Scientific
        // form also writes an exponent, so whole numbers arrive through onDouble too.
        char digits[40];
        const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 16).ptr;
        expected.push_back(value);
        // Only the first member goes without a comma, when the text is still just "{". The members
        // share the name "v", which works because the parser delivers duplicates one by one.
        text += (text.size() > 1 ? ",\"v\":" : "\"v\":") + std::string(digits, end);
    }
    text += "}";
    const auto collector = std::make_shared<Collector>();
    ASSERT_EQ(parseJSON(text, collector), JsonErrorCode::success);
    ASSERT_EQ(collector->values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Comparing bits allows no rounding tolerance and also tells -0 from 0, which == would
        // not.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(collector->values[i]), std::bit_cast<std::uint64_t>(expected[i]))
            << expected[i];
    }
}

TEST(ParseJson, DeliversContainersToTheNodesTheyAreGiven) {
    const auto root = RecordingParser::root();
    EXPECT_EQ(parseJSON(R"({"a":[1,{"k":"v"}],"s":"x\u0000y","n":null,"t":true})", root), JsonErrorCode::success);
    EXPECT_EQ(root->journal(), (Journal{
                                   "root:array(a)",
                                   "root.a:uint(,1)",
                                   "root.a:object()",
                                   "root.a.:string(k,v)",
                                   "root.a.:end",
                                   "root.a:end",
                                   std::string("root:string(s,x\0y)", 18),
                                   "root:null(n,null)",
                                   "root:bool(t,true)",
                                   "root:end",
                               }));
}

TEST(ParseJson, DeliversUtf8AndNumberLikeTextsAsTheyAre) {
    const auto root = RecordingParser::root();
    EXPECT_EQ(
        parseJSON("{\"0e400\":\"-0.0e999\",\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\":\"\\u00e9\\ud83d\\ude00\"}", root),
        JsonErrorCode::success);
    EXPECT_EQ(root->journal(), (Journal{
                                   "root:string(0e400,-0.0e999)",
                                   "root:string(\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80,\xC3\xA9\xF0\x9F\x98\x80)",
                                   "root:end",
                               }));
}

TEST(ParseJson, EmptyChildIgnoresItsContainerOnly) {
    class Skipper : public RecordingParser {
    public:
        using RecordingParser::RecordingParser;
        std::shared_ptr<JsonParser> onObject(const std::string& key) override {
            // The base call is made for its journal entry alone; the child it returns is dropped.
            // Returning null makes the parser pass over "x" and the nested "y" without events, and
            // delivery resumes at "after".
            RecordingParser::onObject(key);
            return nullptr;
        }
    };
    const auto root = std::make_shared<Skipper>("root", std::make_shared<Journal>());
    EXPECT_EQ(parseJSON(R"({"o":{"x":1,"y":[2]},"after":3})", root), JsonErrorCode::success);
    EXPECT_EQ(root->journal(), (Journal{"root:object(o)", "root:uint(after,3)", "root:end"}));
}

// An exception from a node does not leave parseJSON: it is caught, logged and returned as a code.
// The member "c" and the end of the root are not delivered.
TEST(ParseJson, ThrowingNodeStopsTheParseWithError18) {
    class Refuser : public RecordingParser {
    public:
        using RecordingParser::RecordingParser;
        void onString(const std::string&, const std::string& value) override {
            throw std::runtime_error("refused " + value);
        }
    };
    test::CaptureLogger logs(LogLevel::debug);
    const auto root = std::make_shared<Refuser>("root", std::make_shared<Journal>());
    EXPECT_EQ(parseJSON(R"({"a":1,"b":"x","c":2})", root), JsonErrorCode::exception_thrown);
    EXPECT_EQ(root->journal(), Journal{"root:uint(a,1)"});
    const auto lines = logs.find("Reason: refused x");
    ASSERT_EQ(lines.size(), 1u);
    // The position counts the characters read when the node threw: {"a":1,"b":"x" is 14 long.
    EXPECT_EQ(lines[0].message, "JsonParser Failed to parse at: 14 Reason: refused x");
    EXPECT_EQ(lines[0].level, static_cast<int>(LogLevel::debug));
    EXPECT_EQ(lines[0].module, "json");
}

// A syntax error logs -1 as its position and the category's message as its reason. A failure while
// delivering logs a real offset, 1 for "[]", just after the bracket. The inner blocks end one
// capture before the next begins.
TEST(ParseJson, LogsFailuresAtDebugOnly) {
    {
        test::CaptureLogger logs(LogLevel::debug);
        parseJSON("{\"a\":tru", RecordingParser::root());
        EXPECT_EQ(logs.messages(),
                  std::vector<std::string>{"JsonParser Failed to parse at: -1 Reason: Invalid value."});
    }
    {
        test::CaptureLogger logs(LogLevel::debug);
        parseJSON("[]", RecordingParser::root());
        EXPECT_EQ(logs.messages(),
                  std::vector<std::string>{
                      "JsonParser Failed to parse at: 1 Reason: JSON Parse Error: No Current Handler for item: "});
    }
    test::CaptureLogger logs(LogLevel::info);
    // The parse fails here as well, but at info level the debug line is not captured.
    parseJSON("{", RecordingParser::root());
    EXPECT_TRUE(logs.lines().empty());
}

TEST(ParseJson, StreamFormReadsFromTheCurrentPosition) {
    std::istringstream input("skip{\"a\":1}");
    // The stream has moved past "skip" when parsing starts. Reading from its beginning would fail
    // on the "s".
    input.ignore(4);
    const auto root = RecordingParser::root();
    EXPECT_EQ(parseJSON(input, root), JsonErrorCode::success);
    EXPECT_EQ(root->journal(), (Journal{"root:uint(a,1)", "root:end"}));
}

TEST(ParseJson, NestingIsLimited) {
    EXPECT_EQ(parseJSON(nested(kMaxJsonDepth), RecordingParser::root()), JsonErrorCode::success);
    // An object at the innermost place counts as a level just like an array, so both this text and
    // the next go one past the limit.
    EXPECT_EQ(parseJSON(nested(kMaxJsonDepth, "{}"), RecordingParser::root()), JsonErrorCode::unspecific_syntax_error);
    EXPECT_EQ(parseJSON(nested(kMaxJsonDepth + 1), RecordingParser::root()), JsonErrorCode::unspecific_syntax_error);

    // Far deeper text must be refused, not exhaust the stack.
    test::CaptureLogger logs(LogLevel::debug);
    EXPECT_EQ(parseJSON(nested(1'000'000), std::make_shared<JsonDefaultParser>()),
              JsonErrorCode::unspecific_syntax_error);
    EXPECT_EQ(logs.find("Reason: The document nests deeper than 256 levels.").size(), 1u);
}

// The parser fills the caller's map, so the map must outlive the parse. Values that are not
// strings are skipped, as are strings inside containers such as the inner "k". The second
// top-level "k" does not replace the first, which leaves just {"k":"1"}.
TEST(StringMapParser, KeepsTheFirstTopLevelStringOfEachName) {
    std::unordered_map<std::string, std::string> map;
    EXPECT_EQ(parseJSON(R"({"k":"1","n":5,"o":{"k":"inner","x":"y"},"k":"2","l":["z"],"b":false})",
                        std::make_shared<StringMapParser>(map)),
              JsonErrorCode::success);
    EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{{"k", "1"}}));
}

}  // namespace
}  // namespace corvane
