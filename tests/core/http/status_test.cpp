/*
 * Checks the text forms of HTTP statuses and methods, both through their stream operators and
 * through the HTTP error category, which names fewer statuses than the printer does.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/http/http_error.h"
#include "core/http/method.h"
#include "core/http/status.h"

namespace {

template <typename T>
std::string printed(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

TEST(Status, PrintsValueAndNameOfAnyClass) {
    using corvane::http::Status;
    // A number without a name still prints its value, followed by "unknown", whether it lies
    // between named ones like 506 or outside the HTTP range like -1.
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {0, "0 None"},
        {101, "101 SwitchingProtocls"},
        {200, "200 Ok"},
        {304, "304 NotModified"},
        {431, "431 RequestHeaderFieldsTooLarge"},
        {522, "522 CloudFlareConnectionTimedOut"},
        {506, "506 unknown"},
        {600, "600 unknown"},
        {-1, "-1 unknown"},
    };
    for (auto [status, text] : cases) EXPECT_EQ(printed(Status{status}), text) << status;
}

TEST(Status, CategoryNamesOnlyErrorsWhereThePrinterNamesAll) {
    const auto& category = corvane::http::httpErrorCategory();
    // 200 is no error, so the category answers with its fallback text although the printer knows
    // the name. Use the printer for text that must cover successes.
    EXPECT_EQ(category.message(200), "Unrecognized HTTP status code 200");
    EXPECT_EQ(printed(corvane::http::Status{200}), "200 Ok");
    EXPECT_EQ(category.message(404), "NotFound");
    EXPECT_EQ(printed(corvane::http::Status{404}), "404 NotFound");
}

TEST(Method, PrintsVerbAndNothingForOtherValues) {
    using corvane::http::Method;
    EXPECT_EQ(printed(Method::GET), "GET");
    EXPECT_EQ(printed(Method::POST), "POST");
    // A value outside the verbs writes nothing to the stream, not even its number.
    EXPECT_EQ(printed(static_cast<Method>(7)), "");
}
