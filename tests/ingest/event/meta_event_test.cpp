/*
 * Compares the JSON of the library's own events with exact expected texts, so the order of members
 * matters as well as their values. The builders take a few arguments, such as a source, statistics
 * or an error code, and return an event whose text is ready to use. The last test joins the
 * builders to the validator: their events must pass the built-in rules without being altered.
 */
#include "ingest/event/meta_event.h"

#include <gtest/gtest.h>

#include <string>

#include "core/http/http_error.h"
#include "core/types/error.h"
#include "ingest/event/event_validator.h"
#include "provider_fixture.h"

namespace corvane {
namespace {

// A fragment without outer braces, to be put into the expected texts. Statistics made with only a
// namespace write no counters, so the zero values are left out here.
constexpr const char* kOwnStatistics = R"("entity.debug":{"cache":{"0":{"namespace":"primary"}}})";

TEST(MetaEvent, BuildersWriteTheirMembersInOrder) {
    const debug::Statistics statistics("0");
    // Numbers are written as strings. An empty name leaves out event.error_type, as the second
    // disk warning shows, while counts of 0 are still written. A source value outside the known
    // ones, 7 here, is reported as Component.
    const struct {
        MetaEvent event;
        std::string expected;
    } cases[] = {
        {makeLifecycleInitEvent(SourceType::component, "g-1", statistics),
         R"({"event.workflow":"Lifecycle","event.subcategory":"Component","event.type":"success",)"
         R"("event.subtype":"init","entity.config":{"guid":"g-1"},)" +
             std::string(kOwnStatistics) + "}"},
        {makeLifecycleExitEvent(SourceType::host, "g-1", statistics),
         R"({"event.workflow":"Lifecycle","event.subcategory":"Host","event.type":"success",)"
         R"("event.subtype":"exit","entity.config":{"guid":"g-1"},)" +
             std::string(kOwnStatistics) + "}"},
        {makeHeartbeatEvent(statistics),
         R"({"event.workflow":"Corvane","event.subcategory":"SDK","event.type":"heartbeat","event.subtype":"app",)" +
             std::string(kOwnStatistics) + "}"},
        {makeDiskWarningEvent("log", "Expire", 2, 1048576),
         R"({"event.workflow":"Corvane","event.subcategory":"SDK","event.type":"warn","event.subtype":"size",)"
         R"("event.error_code":"Expire","event.error_type":"log","event.error_desc":"disk","event.count":"2",)"
         R"("event.value":"1048576"})"},
        {makeDiskWarningEvent("", "Empty", 0, 0),
         R"({"event.workflow":"Corvane","event.subcategory":"SDK","event.type":"warn","event.subtype":"size",)"
         R"("event.error_code":"Empty","event.error_desc":"disk","event.count":"0","event.value":"0"})"},
        {makeLifecycleEvent(static_cast<SourceType>(7), "warn", "decrypt", 4),
         R"({"event.workflow":"Lifecycle","event.subcategory":"Component","event.type":"warn",)"
         R"("event.subtype":"decrypt","event.count":"4"})"},
    };
    for (const auto& [event, expected] : cases) EXPECT_EQ(event.json, expected);
}

// An error code makes the event an error and is written as a string, also when negative. Without
// an error the type is success and event.error_code is absent. An empty text falls back to the
// message of the code, so 401 gives Unauthorized, and quotes inside a text are escaped.
TEST(MetaEvent, ResultEventsCarryTheOutcome) {
    const std::error_code unauthorized(401, http::httpErrorCategory());
    const struct {
        std::error_code ec;
        std::string text;
        std::string expected;
    } cases[] = {
        {unauthorized, "denied",
         R"({"event.workflow":"Corvane","event.subcategory":"ORU","event.type":"error","event.subtype":"api",)"
         R"("event.error_code":"401","event.error_desc":"denied"})"},
        {unauthorized, "",
         R"({"event.workflow":"Corvane","event.subcategory":"ORU","event.type":"error","event.subtype":"api",)"
         R"("event.error_code":"401","event.error_desc":")" +
             unauthorized.message() + "\"}"},
        {std::error_code(-3, corvaneHttpErrorCategory()), "x",
         R"({"event.workflow":"Corvane","event.subcategory":"ORU","event.type":"error","event.subtype":"api",)"
         R"("event.error_code":"-3","event.error_desc":"x"})"},
        {std::error_code(), R"({"tracking_flag":"PII"})",
         R"({"event.workflow":"Corvane","event.subcategory":"ORU","event.type":"success","event.subtype":"api",)"
         R"("event.error_desc":"{\"tracking_flag\":\"PII\"}"})"},
    };
    for (const auto& [ec, text, expected] : cases) EXPECT_EQ(makeResultEvent("ORU", ec, text).json, expected);
    EXPECT_EQ(unauthorized.message(), "Unauthorized");
}

// The library's own events must pass the rules that every configuration starts with.
TEST(MetaEvent, SatisfiesTheBuiltInRules) {
    auto provider = test::makeProvider(IngestConfigProvider::Config::loadDefaults());
    EventValidator validator(provider.get());
    // Nonzero values fill the statistics, so the rules are also tried on a larger debug section
    // than the one above.
    const debug::Statistics statistics("0", 1, 2, 3, 4, 5);
    // Each event is copied because the elements of the list are const, while the loop adds a
    // member and validation needs a string it can change.
    for (MetaEvent event :
         {makeLifecycleInitEvent(SourceType::host, "g", statistics),
          makeLifecycleExitEvent(SourceType::component, "g", statistics), makeHeartbeatEvent(statistics),
          makeDiskWarningEvent("main.anon_events.0", "Overflow", 3, 9),
          makeResultEvent("VOSK", std::error_code(400, http::httpErrorCategory()), "bad"),
          makeLifecycleEvent(SourceType::host, "warn", "decrypt", 1)}) {
        // Goes in right after the opening brace. The builders do not write this required member,
        // so validation would otherwise add its default and the comparison below would fail.
        event.json.insert(1, R"("event.category":"DESKTOP",)");
        const std::string before = event.json;
        EXPECT_NO_THROW(validator.validate(event.json, 1)) << before;
        // Equality shows that no default was missing and that the builders already write compact
        // JSON.
        EXPECT_EQ(event.json, before);
    }
}

}  // namespace
}  // namespace corvane
