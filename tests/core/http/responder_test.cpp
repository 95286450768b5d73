#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/http/basic_responder.h"
#include "core/http/http_error.h"
#include "core/http/json_responder.h"
#include "core/json/json_error.h"
#include "core/types/error.h"
#include "support/capture_logger.h"

using corvane::http::HeaderMap;
using corvane::http::Response;
using corvane::http::Status;

namespace {

std::error_code http(int status) {
    return {status, corvane::http::httpErrorCategory()};
}

struct Greeting {
    std::string text;
};

class GreetingParser final : public corvane::JsonDefaultParser {
public:
    explicit GreetingParser(Greeting* greeting) : greeting_(greeting) {}
    void onString(const std::string& key, const std::string& value) override {
        if (key == "text") greeting_->text = value;
    }

private:
    Greeting* greeting_;
};

// What one JsonResponder handed to its owner.
struct JsonOutcome {
    int successes = 0;
    int failures = 0;
    std::optional<Greeting> greeting;
    std::error_code error;
    std::optional<Response> response;
};

using GreetingResponder = corvane::http::JsonResponder<Greeting, GreetingParser>;

GreetingResponder jsonResponder(JsonOutcome& outcome) {
    return GreetingResponder(
        [&outcome](const Greeting& greeting, const Response& response) {
            ++outcome.successes;
            outcome.greeting = greeting;
            outcome.response = response;
        },
        [&outcome](const std::error_code& error, const Response& response) {
            ++outcome.failures;
            outcome.error = error;
            outcome.response = response;
        });
}

void answer(corvane::http::Responder& responder, int status, const std::string& body) {
    responder.onStatus(Status{status});
    responder.onHeaders(HeaderMap{{"Content-Type", "application/json"}});
    responder.onBodyChunk(0, body.data(), body.size());
    responder.onCompletion();
}

}  // namespace

TEST(BasicResponder, HandsOnEveryStatusUnjudged) {
    for (const int status : {200, 304, 503, 0}) {
        std::optional<Response> delivered;
        bool failed = false;
        corvane::http::BasicResponder responder([&](const Response& response) { delivered = response; },
                                                [&](const std::error_code&) { failed = true; });
        EXPECT_TRUE(responder.shouldContinue());
        answer(responder, status, "{}");
        ASSERT_TRUE(delivered) << status;
        EXPECT_FALSE(failed);
        EXPECT_EQ(delivered->status, status);
        EXPECT_EQ(delivered->body, "{}");
        EXPECT_EQ(delivered->getHeader("content-type"), "application/json");
        EXPECT_EQ(delivered->error, status == 503 ? http(503) : std::error_code()) << status;
    }
}

TEST(BasicResponder, CancellationReachesFailureAndTheResponse) {
    std::error_code reported;
    bool succeeded = false;
    const std::error_code cancelled = corvane::CorvaneHttpError::cancelled;
    corvane::http::BasicResponder responder(
        [&](const Response& response) {
            succeeded = true;
            EXPECT_EQ(response.error, cancelled);
        },
        [&](const std::error_code& error) { reported = error; });
    responder.onStatus(Status{200});
    responder.onError(cancelled);
    EXPECT_EQ(reported, cancelled);
    EXPECT_EQ(reported.category(), corvane::corvaneHttpErrorCategory());
    EXPECT_FALSE(succeeded);
}

TEST(JsonResponder, ParsesASuccessfulAnswer) {
    JsonOutcome outcome;
    auto responder = jsonResponder(outcome);
    const std::string body = R"({"text":"hello","other":[1,{"text":"nested"}]})";
    // Chunks may arrive out of order.
    responder.onStatus(Status{200});
    responder.onBodyChunk(0, body.data() + 10, body.size() - 10);
    responder.onBodyChunk(0, body.data(), 10);
    responder.onCompletion();
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_EQ(outcome.greeting->text, "hello");
    EXPECT_EQ(outcome.response->body, body);
    EXPECT_EQ(outcome.response->error.value(), 0);
}

TEST(JsonResponder, FailsEveryOtherAnswer) {
    const std::error_code unknown = corvane::CorvaneHttpError::unknown;
    const std::error_code emptyDocument = corvane::JsonErrorCode::document_empty;
    const struct {
        int status;
        const char* body;
        std::error_code error;
        bool unjudgedLine;
    } cases[] = {
        {401, R"({"text":"ignored"})", http(401), false},
        {503, "not json", http(503), false},
        {599, "{}", http(599), false},
        {200, "not json", corvane::JsonErrorCode::value_invalid, false},
        {204, "", emptyDocument, false},
        // Neither success nor failure: the owner still hears of it and retries.
        {304, "{}", unknown, true},
        {101, "{}", unknown, true},
        {0, "", unknown, true},
        {600, "{}", unknown, true},
    };
    for (const auto& c : cases) {
        corvane::test::CaptureLogger log;
        JsonOutcome outcome;
        auto responder = jsonResponder(outcome);
        answer(responder, c.status, c.body);
        EXPECT_EQ(outcome.successes, 0) << c.status;
        ASSERT_EQ(outcome.failures, 1) << c.status;
        EXPECT_EQ(outcome.error, c.error) << c.status;
        EXPECT_EQ(outcome.response->error, c.error) << c.status;
        EXPECT_EQ(outcome.response->status, c.status);
        const auto lines = log.find("was neither success nor failure");
        ASSERT_EQ(lines.size(), c.unjudgedLine ? 1u : 0u) << c.status;
        if (c.unjudgedLine) {
            EXPECT_EQ(lines[0].level, static_cast<int>(corvane::LogLevel::error));
            EXPECT_EQ(lines[0].module, "http");
        }
    }
}

TEST(JsonResponder, UnjudgedStatusLineNamesTheStatus) {
    corvane::test::CaptureLogger log;
    JsonOutcome outcome;
    auto responder = jsonResponder(outcome);
    answer(responder, 304, "");
    const auto lines = log.find("HTTP status ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "HTTP status 304 NotModified was neither success nor failure. We expect redirection to be handled "
              "transparently by the HTTP library");
}

TEST(JsonResponder, TransferErrorReachesFailureWithTheResponse) {
    JsonOutcome outcome;
    auto responder = jsonResponder(outcome);
    const std::error_code offline = corvane::CorvaneHttpError::offline;
    responder.onError(offline);
    EXPECT_EQ(outcome.successes, 0);
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error, offline);
    EXPECT_EQ(outcome.response->error, offline);
}
