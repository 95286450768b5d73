/*
 * Builds up responses and requests through their setters and checks what can be read back: status,
 * error, headers, body and the retry delay. A response has one `error` field that both setStatus
 * and setError write, so the order of those calls decides what it holds. Header names are matched
 * without regard to case, but a repeated name is resolved differently by the response's setHeaders
 * and the request's setHeader. Tests that expect log lines create a CaptureLogger before the call
 * that logs and search it afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/http/http_error.h"
#include "core/http/request.h"
#include "core/http/response.h"
#include "support/capture_logger.h"

using corvane::http::HeaderMap;
using corvane::http::Response;

TEST(Response, FreshResponseHoldsNoError) {
    const Response response(0);
    EXPECT_EQ(response.status, 0);
    // Value 0 with the system category is what a default-constructed std::error_code holds, so no
    // HTTP category is attached yet.
    EXPECT_EQ(response.error.value(), 0);
    EXPECT_EQ(response.error.category(), std::system_category());
}

// The error range is 400 to 599 inclusive: 399 and 600 sit just outside and leave the error empty.
// A status inside the range without a name of its own, such as 599, is still an error and gets the
// fallback text.
TEST(Response, OnlyClientAndServerStatusesBecomeErrors) {
    const struct {
        int status;
        int error;
        const char* message;
    } cases[] = {
        {200, 0, nullptr},
        {302, 0, nullptr},
        {399, 0, nullptr},
        {400, 400, "BadRequest"},
        {404, 404, "NotFound"},
        {503, 503, "ServiceUnavailable"},
        {599, 599, "Unrecognized HTTP status code 599"},
        {600, 0, nullptr},
    };
    for (auto [status, error, message] : cases) {
        Response response(0);
        response.setStatus(status);
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.error.value(), error) << status;
        if (message != nullptr) {
            EXPECT_EQ(response.error.category(), corvane::http::httpErrorCategory()) << status;
            EXPECT_EQ(response.error.message(), message);
        }
    }
}

TEST(Response, TransferErrorReplacesStatusError) {
    Response response(0);
    response.setStatus(503);
    const std::error_code cancelled(4, std::generic_category());
    // setError overwrites the 503 that setStatus recorded, so the reason the transfer ended wins
    // over the HTTP status.
    response.setError(cancelled);
    EXPECT_EQ(response.error, cancelled);
    // A later success status does not clear an error already recorded.
    response.setStatus(200);
    EXPECT_EQ(response.error, cancelled);
}

TEST(Response, HeadersIgnoreCaseAndKeepTheFirstValue) {
    Response response(0);
    response.setHeaders(HeaderMap{{"Content-Type", "text/plain"}, {"X-One", "1"}});
    // A second setHeaders merges instead of replacing. "content-type" matches the stored
    // "Content-Type" and is ignored, while "x-two" is new, so 2 + 2 names give 3 entries.
    response.setHeaders(HeaderMap{{"content-type", "application/json"}, {"x-two", "2"}});
    EXPECT_EQ(response.headers.size(), 3u);
    EXPECT_EQ(response.getHeader("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(response.headers.begin()->first, "Content-Type");
    EXPECT_TRUE(response.hasHeader("X-TWO"));
    // An absent header reads as an empty string, so only hasHeader can tell it from a header with
    // an empty value.
    EXPECT_EQ(response.getHeader("x-three"), "");
    EXPECT_FALSE(response.hasHeader("x-three"));
}

// Unlike the response's setHeaders, a repeated name here takes the later value. The key keeps the
// spelling of its first insertion.
TEST(Request, SetHeaderReplacesTheValueAndKeepsTheFirstSpelling) {
    corvane::http::Request request;
    request.setHeader("Access-Token", "one");
    request.setHeader("ACCESS-TOKEN", "two");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers.begin()->first, "Access-Token");
    EXPECT_EQ(request.headers.begin()->second, "two");
}

TEST(HeaderMap, OrdersByLowerCasedBytesShorterPrefixFirst) {
    // "AB" compares as "ab", which is a prefix of "ab-" and so comes before it, and "a" comes
    // before both.
    const HeaderMap headers{{"b", ""}, {"AB", ""}, {"a", ""}, {"Ab-", ""}, {"[", ""}};
    std::string order;
    for (const auto& [name, value] : headers) order += name + " ";
    // '[' lies between the upper-case and the lower-case letters, so names compare in their lower-case form.
    EXPECT_EQ(order, "[ a AB Ab- b ");
}

TEST(Response, ChunksArePlacedByOffset) {
    Response response(0);
    response.addBodyChunk(0, "abcde", 5);
    response.addBodyChunk(5, "WXYZ", 4);
    // A chunk inside the body is inserted, not written over what is there: "12" at offset 3 pushes
    // "deWXYZ" back, and 9 + 2 bytes make 11.
    response.addBodyChunk(3, "12", 2);
    EXPECT_EQ(response.body, "abc12deWXYZ");
    EXPECT_EQ(response.body.size(), 11u);

    // Binary bytes pass through whole.
    const std::string binary("\0\x1f\x8b", 3);
    // An offset equal to the body's size is still valid and appends. The explicit length carries
    // the leading NUL through.
    response.addBodyChunk(response.body.size(), binary.data(), binary.size());
    EXPECT_EQ(response.body, "abc12deWXYZ" + binary);
}

TEST(Response, ChunkBeyondTheBodyIsDroppedAndLogged) {
    corvane::test::CaptureLogger log;
    Response response(0);
    response.addBodyChunk(0, "123456789", 9);
    // Offset 20 lies past the 9 bytes received, and filling the gap would invent data, so the body
    // stays as it was. All 11 bytes are passed, yet the log shows only "late" because its text
    // stops at the NUL.
    response.addBodyChunk(20, "late\0hidden", 11);
    EXPECT_EQ(response.body, "123456789");
    const auto lines = log.find("Missing chunk");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, static_cast<int>(corvane::LogLevel::error));
    EXPECT_EQ(lines[0].module, "http");
    EXPECT_EQ(
        lines[0].message,
        "Missing chunk of the response body. Asked to insert 'late' at offset 20, but our body only has length 9");
}

// The number is read as std::stoi does, so the leading space and trailing "s" of " 120s" are
// accepted. A date or a number too large for int gives -1 and one log line, while a missing header
// gives 0 and logs nothing.
TEST(Response, RetryAfterInSeconds) {
    const struct {
        const char* name;
        const char* value;
        int seconds;
        bool conversionError;
    } cases[] = {
        {"Retry-After", "120", 120, false},       {"retry-after", "120", 120, false},
        {"RETRY-AFTER", " 120s", 120, false},     {"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT", -1, true},
        {"retry-after", "99999999999", -1, true}, {"x-retry-after", "120", 0, false},
    };
    for (auto [name, value, seconds, conversionError] : cases) {
        corvane::test::CaptureLogger log;
        Response response(503);
        response.setHeader(name, value);
        EXPECT_EQ(response.getRetryAfter(), seconds) << name << ": " << value;
        const auto lines = log.find("stoi failed: invalid str=");
        EXPECT_EQ(lines.size(), conversionError ? 1u : 0u) << value;
        for (const auto& line : lines) EXPECT_EQ(line.module, "utils");
    }
}
