// What the log callback receives of the texts that log lines quote from outside.

#include <gtest/gtest.h>

#include <string>

#include "api_support.h"
#include "corvane/corvane.h"
#include "fake_host.h"

namespace corvane::test {
namespace {

// The callback takes each line as a C string: a NUL in a service's answer would end the line inside its quote.
TEST(LogLines, AServicesNulReachesTheCallbackAsAnEscapeAndTheLineGoesOnToItsEnd) {
    LogRecorder log;
    FakeHost host(libraryEntryPoints());
    HostScript script;
    script.answer.status = 400;
    script.answer.reason = "Bad Request";
    script.answer.body = std::string("{}\0A", 4);
    host.setScript(script);
    StartedInstance instance;
    ASSERT_EQ(instance.result(), 0);
    ASSERT_EQ(corvane_online(), 0);

    ASSERT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), R"({"event.type":"click"})", 1), 0);
    flushOnceOnline(instance.handle());
    const auto quoted = log.find("Http response: ");
    ASSERT_FALSE(quoted.empty());
    for (const auto& line : quoted) {
        EXPECT_NE(line.text.find(R"( body={}\u0000A ()"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.back(), ')') << line.text;
    }

    ASSERT_EQ(corvane_offline(), 0);
    EXPECT_EQ(instance.stop(), 0);
    host.join();
}

}  // namespace
}  // namespace corvane::test
