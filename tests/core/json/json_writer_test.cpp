/*
 * Drives a JsonWriter that starts from the text of a string and writes its document back into that
 * string on toString. Calls that add go to the object that is open, calls that push go to the open
 * array, and the flag given when a container ends decides whether it joins its parent. Most tests
 * pass their calls to the helper written and compare the final text; the others hold the writer
 * themselves to look at the target between calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "core/json/json_limits.h"
#include "core/json/json_utils.h"
#include "core/json/json_writer.h"
#include "core/types/error.h"
#include "support/capture_logger.h"

namespace corvane {
namespace {

// The target is a copy owned by this function, so it outlives the calls that write into it. The
// build step is a plain function pointer, which a lambda converts to only if it captures nothing.
std::string written(std::string target, void (*build)(JsonWriter&), bool pretty = false) {
    const auto writer = makeJsonStringWriter(target, pretty);
    build(*writer);
    // Without this call the changes made by build would not reach the target.
    writer->toString();
    return target;
}

TEST(JsonStringWriter, ContinuesTheTargetOrStartsAnObject) {
    const struct {
        const char* target;
        const char* result;
    } cases[] = {
        {"", R"({"a":"1"})"},
        {R"({"x":1})", R"({"x":1,"a":"1"})"},
        {"not json", R"({"a":"1"})"},
        {"\xEF\xBB\xBF{\"x\":1}", R"({"x":1,"a":"1"})"},
        {R"({"u":18446744073709551615,"i":-9223372036854775808,"d":1.7976931348623157e308,"e":1e-7})",
         R"({"u":18446744073709551615,"i":-9223372036854775808,"d":1.7976931348623157e308,"e":1e-7,"a":"1"})"},
        {R"({"big":2e308})", R"({"a":"1"})"},
    };
    // A target that cannot be parsed counts as an empty object. One number beyond the range of a
    // double, 2e308, is enough for that, and the whole of its text is dropped. Numbers within
    // range keep their value, also at the limits of their types.
    for (const auto& [target, result] : cases) {
        EXPECT_EQ(written(target, [](JsonWriter& w) { w.addString("a", "1"); }), result) << target;
    }
}

TEST(JsonStringWriter, AttachesContainersWhenTheyCloseWithAttach) {
    EXPECT_EQ(written("",
                      [](JsonWriter& w) {
                          w.addBool("y", true);
                          w.startArray("list");
                          w.pushInt64(-1);
                          w.pushUint64(std::numeric_limits<std::uint64_t>::max());
                          w.pushString("s");
                          w.pushBool(false);
                          // An element of an array has no name, so the key is empty.
                          w.startObject("");
                          w.addString("k", "v");
                          w.addInt64("n", std::numeric_limits<std::int64_t>::min());
                          w.addUint64("m", 7);
                          // This puts the object into the list; the list itself joins the root
                          // with the next call.
                          w.endObject(true);
                          w.endArray(true);
                          w.startObject("dropped");
                          w.addString("k", "v");
                          // Ending with false discards the container along with the members it was
                          // given.
                          w.endObject(false);
                          w.addString("a", "1");
                          // Adding does not look for an existing member, so the name a appears
                          // twice in the result.
                          w.addString("a", "2");
                          // Never ended, so it does not show in the text.
                          w.startObject("open");
                      }),
              R"({"y":true,"list":[-1,18446744073709551615,"s",false,{"k":"v","n":-9223372036854775808,"m":7}])"
              R"(,"a":"1","a":"2"})");
}

TEST(JsonStringWriter, EscapesStringsAndKeepsThemWhole) {
    EXPECT_EQ(written("",
                      [](JsonWriter& w) {
                          w.addString("q", "say \"hi\"\\\n");
                          // The lengths are explicit because the literals hold NULs. Were keys cut
                          // at the NUL, this one and the next would both be k.
                          w.addString(std::string("k\0a", 3), std::string("v\0alue", 6));
                          w.addString(std::string("k\0b", 3), "2");
                          w.startArray(std::string("l\0", 2));
                          w.pushString(std::string("\0", 1));
                          w.endArray(true);
                      }),
              R"({"q":"say \"hi\"\\\n","k\u0000a":"v\u0000alue","k\u0000b":"2","l\u0000":["\u0000"]})");
}

TEST(JsonStringWriter, PrettyPrintsWithFourBlanks) {
    // Nothing is added here: the compact target is parsed and laid out anew.
    EXPECT_EQ(written(R"({"a":[1]})", [](JsonWriter&) {}, true), "{\n    \"a\": [\n        1\n    ]\n}");
    EXPECT_EQ(written(
                  "",
                  [](JsonWriter& w) {
                      w.startArray("e");
                      w.endArray(true);
                  },
                  true),
              "{\n    \"e\": []\n}");
}

TEST(JsonStringWriter, WritesAgainWithLaterChanges) {
    std::string target;
    const auto writer = makeJsonStringWriter(target, false);
    writer->toString();
    EXPECT_EQ(target, "{}");
    writer->addUint64("n", 1);
    // Changes stay in the writer until toString is called, so the target still has its earlier
    // text.
    EXPECT_EQ(target, "{}");
    writer->toString();
    EXPECT_EQ(target, R"({"n":1})");
}

TEST(JsonStringWriter, IgnoresMisplacedOperations) {
    test::CaptureLogger logs(LogLevel::warn);
    EXPECT_EQ(written(R"({"x":1})",
                      [](JsonWriter& w) {
                          w.endObject(true);
                          w.pushString("into an object");
                          w.startArray("list");
                          w.addString("into", "an array");
                          w.startObject("");
                          w.endObject(true);
                          w.endArray(true);
                          w.startObject("");  // an element for an object
                          w.endObject(true);
                      }),
              R"({"x":1,"list":[{}]})");
    // One warning each for ending the root, pushing into an object, adding a named member to an
    // array, and giving the root an object without a name. The rest of the calls work as usual, so
    // the list still gets its {}.
    EXPECT_EQ(logs.lines().size(), 4u);

    // A root that is an array takes elements, and a scalar root takes nothing.
    EXPECT_EQ(written("[1]",
                      [](JsonWriter& w) {
                          w.pushUint64(2);
                          w.addUint64("n", 3);
                      }),
              "[1,2]");
    EXPECT_EQ(written("5",
                      [](JsonWriter& w) {
                          w.pushUint64(2);
                          w.startObject("o");
                          w.endObject(true);
                      }),
              "5");
}

TEST(JsonStringWriter, RefusesToNestDeeperThanTheLimit) {
    std::string target;
    const auto writer = makeJsonStringWriter(target, false);
    // The root is level 1, so starting at 2 opens kMaxJsonDepth - 1 arrays and ends exactly at the
    // limit.
    for (std::size_t level = 2; level <= kMaxJsonDepth; ++level) writer->startArray("");
    try {
        writer->startObject("");
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), CorvaneError::invalid_json);
    }
    // The refused call must leave the writer usable, with the innermost array still open.
    writer->pushBool(true);
    // As many passes as arrays were opened. The last one passes false and so discards the
    // outermost array with all it holds, which leaves the target at {}.
    for (std::size_t level = 2; level <= kMaxJsonDepth; ++level) writer->endArray(level != kMaxJsonDepth);
    writer->endArray(true);  // the first one, as the element of nothing: dropped with a warning
    writer->toString();
    EXPECT_EQ(target, "{}");

    std::string deepest = "{}";
    const auto again = makeJsonStringWriter(deepest, false);
    // This array is level 2, below the root object, so the loop for the rest starts at 3.
    again->startArray("a");
    for (std::size_t level = 3; level <= kMaxJsonDepth; ++level) again->startArray("");
    for (std::size_t level = 2; level <= kMaxJsonDepth; ++level) again->endArray(true);
    again->toString();
    // The writer's limit and the validator's must agree, or the writer could produce text that the
    // library itself refuses.
    EXPECT_TRUE(validJSON(deepest));
    // Each array adds two brackets to the six characters around them. With a limit of 4 that would
    // be {"a":[[[]]]}, 2 * 3 + 6 = 12.
    EXPECT_EQ(deepest.size(), 2 * (kMaxJsonDepth - 1) + std::string(R"({"a":})").size());
}

}  // namespace
}  // namespace corvane
