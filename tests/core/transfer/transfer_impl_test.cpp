#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http/http_error.h"
#include "core/transfer/transfer_engine.h"
#include "core/transfer/transfer_impl.h"
#include "core/types/error.h"
#include "support/capture_logger.h"

using corvane::transfer::TransferEngine;
using corvane::transfer::TransferImpl;
using corvane::transfer::TransferResponder;
using corvane::transfer::TransferResponse;

namespace {

std::error_code hostCode(int value) {
    return {value, corvane::corvaneHttpErrorCategory()};
}

// An engine that answers as the test says and lets the test play the host.
class ScriptedEngine final : public TransferEngine {
public:
    std::error_code sendResult = hostCode(0);
    std::uint32_t id = 7;
    std::error_code cancelResult = hostCode(0);
    std::function<void(TransferResponder&)> duringSend;
    int cancels = 0;

    std::error_code send(corvane::http::Method, std::string, std::shared_ptr<TransferResponder> responder,
                         std::uint32_t* requestId) override {
        *requestId = id;
        if (duringSend) duringSend(*responder);
        return sendResult;
    }
    std::error_code cancel(std::uint32_t) override {
        ++cancels;
        return cancelResult;
    }
    void setOnline() override {}
    void setOffline() override {}
    void setErrorHandler(ErrorHandler) override {}
};

// What the owner's six callbacks saw, in order.
struct Outcome {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::pair<std::uint64_t, std::string>> chunks;
    std::vector<TransferResponse> records;

    void add(std::string event) {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> seen() {
        const std::lock_guard lock(mutex);
        return events;
    }
    int ends() {
        const std::lock_guard lock(mutex);
        int count = 0;
        for (const auto& event : events) count += event == "completion" || event == "error" || event == "cancel";
        return count;
    }
};

corvane::http::Request postRequest() {
    corvane::http::Request request;
    request.url = "https://ingest.example/ingest";
    request.method = corvane::http::Method::POST;
    request.setHeader("content-type", "application/json");
    request.body = "0123456789";
    return request;
}

struct Fixture {
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<TransferImpl> transfer = std::make_shared<TransferImpl>(postRequest(), engine);
    Outcome outcome;
    std::function<void()> onStatus;

    Fixture() {
        transfer->setCompletionCallback([this](const TransferResponse& record) {
            outcome.records.push_back(record);
            outcome.add("completion");
        });
        transfer->setErrorCallback([this](const TransferResponse& record) {
            outcome.records.push_back(record);
            outcome.add("error");
        });
        transfer->setCancelCallback([this] { outcome.add("cancel"); });
        transfer->setStatusCallback([this](std::string, corvane::http::Status, std::string) {
            if (onStatus) onStatus();
            outcome.add("status");
        });
        transfer->setHeadersCallback([this](const corvane::http::HeaderMap&) { outcome.add("headers"); });
        transfer->setBodyCallback(
            [this](std::uint64_t offset, const std::string& chunk) { outcome.chunks.emplace_back(offset, chunk); });
    }

    bool perform() {
        std::error_code error;
        return transfer->perform(error);
    }
};

}  // namespace

TEST(TransferImpl, PerformTellsWhyTheHostDidNotTakeTheRequest) {
    const struct {
        const char* name;
        bool engineGone;
        int sendResult;
        std::uint32_t id;
        bool scheduled;
        int error;
    } cases[] = {
        {"taken", false, 0, 7, true, 0},
        {"refused", false, 5, 7, false, 5},
        {"no engine", true, 0, 7, false, 1},
        // A request taken without an id is a failure, never a success of value 0.
        {"taken with id 0", false, 0, 0, false, 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.engine->sendResult = hostCode(c.sendResult);
        f.engine->id = c.id;
        if (c.engineGone) f.engine.reset();
        std::error_code error;
        EXPECT_EQ(f.transfer->perform(error), c.scheduled) << c.name;
        EXPECT_EQ(error, hostCode(c.error)) << c.name;
    }
}

TEST(TransferImpl, FailingARequestTheHostCompletedInsideSendKeepsTheOneResult) {
    Fixture f;
    f.engine->sendResult = hostCode(5);
    f.engine->duringSend = [](TransferResponder& host) { host.onCompletion(); };
    std::error_code error;
    ASSERT_FALSE(f.transfer->perform(error));
    f.transfer->fail(error);
    EXPECT_EQ(f.outcome.seen(), std::vector<std::string>{"completion"});
}

TEST(TransferImpl, HostCompletionAfterTheOwnersCancellationIsRejected) {
    corvane::test::CaptureLogger log;
    Fixture f;
    ASSERT_TRUE(f.perform());
    f.transfer->cancel();
    f.transfer->onCompletion();
    EXPECT_EQ(f.outcome.seen(), std::vector<std::string>{"cancel"});
    EXPECT_EQ(log.find("Request completed sucessfully. url=https://ingest.example/ingest").size(), 1u);
    EXPECT_EQ(log.find("Normal-completion rejected; already completed; request=7").size(), 1u);
}

TEST(TransferImpl, CancellationFollowsTheHostsAnswer) {
    const struct {
        int cancelResult;
        bool cancelledAtOnce;
        const char* line;
    } cases[] = {
        {0, true, ""},
        {2, true, "Cancellation rejected; no completion callback received; request=7"},
        {3, false, ""},
        {6, true, ""},
    };
    for (const auto& c : cases) {
        corvane::test::CaptureLogger log;
        Fixture f;
        f.engine->cancelResult = hostCode(c.cancelResult);
        ASSERT_TRUE(f.perform());
        f.transfer->cancel();
        EXPECT_EQ(f.engine->cancels, 1) << c.cancelResult;
        EXPECT_EQ(f.outcome.seen(), c.cancelledAtOnce ? std::vector<std::string>{"cancel"} : std::vector<std::string>{})
            << c.cancelResult;
        EXPECT_EQ(log.find("Cancellation returned rc=corvane_http_error:" + std::to_string(c.cancelResult)).size(), 1u);
        if (*c.line != '\0') {
            EXPECT_EQ(log.find(c.line).size(), 1u) << c.cancelResult;
        }
        // The host's own completion ends a request whose cancellation it ignored, and nothing else.
        f.transfer->onCompletion();
        EXPECT_EQ(f.outcome.ends(), 1) << c.cancelResult;
    }
}

TEST(TransferImpl, CancellationBeforeTheHostTookTheRequestEndsItWithoutAskingTheHost) {
    Fixture f;
    f.transfer->cancel();
    EXPECT_EQ(f.outcome.seen(), std::vector<std::string>{"cancel"});
    EXPECT_EQ(f.engine->cancels, 0);
}

TEST(TransferImpl, CancellationTakesEffectOnce) {
    corvane::test::CaptureLogger log;
    Fixture f;
    f.engine->cancelResult = hostCode(3);
    ASSERT_TRUE(f.perform());
    f.transfer->cancel();
    f.transfer->cancel();
    EXPECT_EQ(f.engine->cancels, 1);

    f.transfer->onCompletion();
    log.clear();
    f.transfer->cancel();
    EXPECT_EQ(f.engine->cancels, 1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Begin Cancelling request=7", "End Cancelling request=7"}));
}

TEST(TransferImpl, CancellationWaitsForADataCallbackOnAnotherThread) {
    corvane::test::CaptureLogger log;
    Fixture f;
    ASSERT_TRUE(f.perform());
    std::mutex mutex;
    std::condition_variable wake;
    bool inside = false;
    bool release = false;
    f.onStatus = [&] {
        std::unique_lock lock(mutex);
        inside = true;
        wake.notify_all();
        wake.wait(lock, [&] { return release; });
    };
    std::thread host([&] { f.transfer->onStatusLine("HTTP/1.1 200 OK", corvane::http::Status{200}, "OK"); });
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return inside; });
    }

    f.transfer->cancel();
    EXPECT_EQ(log.find("Deferring completion due to outstanding callbacks; isCancellation=1").size(), 1u);
    EXPECT_EQ(log.find("Cancel-completion rejected; callbacks in progress or already completed; request=7").size(), 1u);
    EXPECT_EQ(f.outcome.ends(), 0);

    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    wake.notify_all();
    host.join();
    EXPECT_EQ(f.outcome.seen(), (std::vector<std::string>{"status", "cancel"}));
}

TEST(TransferImpl, BodyReachesTheOwnerInPositionOrder) {
    corvane::test::CaptureLogger log;
    Fixture f;
    ASSERT_TRUE(f.perform());
    f.transfer->onResponseBody(10, "BBBBBBBBBB", 10);
    EXPECT_TRUE(f.outcome.chunks.empty());
    f.transfer->onResponseBody(0, "AAAAAAAAAA", 10);
    f.transfer->onResponseBody(0, "CCCCCCCCCC", 10);
    using Chunks = std::vector<std::pair<std::uint64_t, std::string>>;
    EXPECT_EQ(f.outcome.chunks, (Chunks{{0, "AAAAAAAAAA"}, {10, "BBBBBBBBBB"}}));
    // Already passed on, the position is free again; a chunk still held is another matter.
    f.transfer->onResponseBody(30, "DD", 2);
    f.transfer->onResponseBody(30, "EE", 2);
    EXPECT_EQ(log.find("Failed to add response data at position: 30").size(), 1u);
}

TEST(TransferImpl, RecordsCarryWhatTheHostReported) {
    Fixture f;
    f.transfer->setBodyCallback(nullptr);
    ASSERT_TRUE(f.perform());
    f.transfer->onStatusLine("HTTP/1.1 503 Busy", corvane::http::Status{503}, "Busy");
    f.transfer->onResponseHeaders({{"Retry-After", "120"}});
    f.transfer->onResponseBody(0, "later", 5);
    f.transfer->onCompletion();
    ASSERT_EQ(f.outcome.records.size(), 1u);
    const TransferResponse& done = f.outcome.records.front();
    EXPECT_EQ(done.status, 503u);
    EXPECT_EQ(done.reason, "Busy");
    EXPECT_EQ(done.body, "later");
    EXPECT_EQ(done.bodyLength, 5u);
    EXPECT_EQ(done.headers.at("retry-after"), "120");
    EXPECT_FALSE(done.error);

    // An error completion's record holds status 0, whatever the host reported before.
    Fixture failed;
    ASSERT_TRUE(failed.perform());
    failed.transfer->onStatusLine("HTTP/1.1 200 OK", corvane::http::Status{200}, "OK");
    failed.transfer->onError(hostCode(6), "connection reset");
    ASSERT_EQ(failed.outcome.records.size(), 1u);
    EXPECT_EQ(failed.outcome.records.front().status, 0u);
    EXPECT_EQ(failed.outcome.records.front().error, hostCode(6));
    EXPECT_EQ(failed.outcome.records.front().errorMessage, "connection reset");
}

TEST(TransferImpl, HostPullsTheRequestBodyByOffset) {
    Fixture f;
    ASSERT_TRUE(f.perform());
    std::uint64_t length = 0;
    f.transfer->onRequestBodyContentLength(&length);
    EXPECT_EQ(length, 10u);
    const struct {
        std::uint64_t offset;
        std::uint64_t capacity;
        std::string copied;
    } cases[] = {{0, 4, "0123"}, {8, 4, "89"}, {10, 4, ""}, {25, 4, ""}, {3, 100, "3456789"}};
    for (const auto& c : cases) {
        char buffer[100] = {};
        std::uint64_t written = 99;
        f.transfer->onRequestBody(c.offset, buffer, &written, c.capacity);
        EXPECT_EQ(written, c.copied.size()) << c.offset;
        EXPECT_EQ(std::string(buffer, c.copied.size()), c.copied) << c.offset;
    }
    // A host may ask for nothing, and then need no buffer.
    for (const std::uint64_t offset : {0u, 3u, 10u}) {
        std::uint64_t written = 99;
        f.transfer->onRequestBody(offset, nullptr, &written, 0);
        EXPECT_EQ(written, 0u) << offset;
    }
}

TEST(TransferImpl, DataCallsOfACompletedRequestHaveNoEffect) {
    Fixture f;
    ASSERT_TRUE(f.perform());
    f.transfer->onCompletion();

    corvane::http::HeaderMap headers;
    f.transfer->onAddHeaders(headers);
    std::uint64_t length = 99;
    f.transfer->onRequestBodyContentLength(&length);
    std::uint64_t written = 99;
    char buffer[4];
    f.transfer->onRequestBody(0, buffer, &written, sizeof buffer);
    f.transfer->onStatusLine("HTTP/1.1 200 OK", corvane::http::Status{200}, "OK");
    f.transfer->onResponseBody(0, "late", 4);

    EXPECT_TRUE(headers.empty());
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(written, 99u);
    EXPECT_EQ(f.outcome.seen(), std::vector<std::string>{"completion"});
    EXPECT_TRUE(f.outcome.chunks.empty());
}

// The host's answer and the owner's cancellation race; whichever wins, the owner hears of exactly one end.
TEST(TransferImpl, CompletionRacingCancellationEndsOnce) {
    for (int round = 0; round < 300; ++round) {
        Fixture f;
        ASSERT_TRUE(f.perform());
        std::thread host([&] {
            f.transfer->onStatusLine("HTTP/1.1 200 OK", corvane::http::Status{200}, "OK");
            f.transfer->onResponseBody(0, "ok", 2);
            if (round % 2 == 0) {
                f.transfer->onCompletion();
            } else {
                f.transfer->onError(hostCode(5), "reset");
            }
        });
        f.transfer->cancel();
        host.join();
        // The host also ends a request whose cancellation it accepted.
        f.transfer->onCancellation();
        ASSERT_EQ(f.outcome.ends(), 1) << round;
    }
}
