#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/transfer/transfer_engine.h"
#include "core/transfer/transfer_engine_impl.h"
#include "core/transfer/transfer_responder.h"
#include "core/types/error.h"
#include "fake_host.h"
#include "handler_entry_points.h"
#include "support/capture_logger.h"
#include "support/wait.h"

using corvane::CorvaneError;
using corvane::http::HeaderMap;
using corvane::test::Delivery;
using corvane::test::FakeHost;
using corvane::transfer::TransferEngine;
using corvane::transfer::TransferEngineImpl;
using corvane::transfer::TransferResponder;

namespace {

std::error_code hostCode(int value) {
    return {value, corvane::corvaneHttpErrorCategory()};
}

// Records every host call that reaches the request, and plays the request's side of the pulls.
class RecordingResponder final : public TransferResponder {
public:
    HeaderMap requestHeaders{{"content-type", "application/json"}};
    std::string requestBody = "{}";
    std::function<void(const std::string&)> hook;

    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    void onCompletion() override { record("completion"); }
    void onCancellation() override { record("cancellation"); }
    void onError(std::error_code error, std::string message) override {
        record("error " + std::to_string(error.value()) + " " + message);
    }
    void onAddHeaders(HeaderMap& headers) override {
        record("headers pulled");
        headers = requestHeaders;
    }
    void onRequestBodyContentLength(std::uint64_t* length) override {
        record("length pulled");
        *length = requestBody.size();
    }
    void onRequestBody(std::uint64_t offset, void* buffer, std::uint64_t* written, std::uint64_t capacity) override {
        record("body pulled");
        const std::string part = offset < requestBody.size() ? requestBody.substr(offset, capacity) : "";
        std::memcpy(buffer, part.data(), part.size());
        *written = part.size();
    }
    void onStatusLine(std::string statusLine, corvane::http::Status status, std::string reason) override {
        record("status " + std::to_string(static_cast<int>(status)) + " [" + statusLine + "] [" + reason + "]");
    }
    void onResponseHeaders(const HeaderMap& headers) override {
        std::string text = "response headers";
        for (const auto& [name, value] : headers) text += " " + name + "=" + value;
        record(text);
    }
    void onResponseBody(std::uint64_t offset, const char* data, std::uint64_t size) override {
        record("body " + std::to_string(offset) + " " + std::string(data, size));
    }

private:
    void record(std::string call) {
        if (hook) hook(call);
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A fake host and an engine over its session.
struct Bridge {
    FakeHost host{corvane::test::handlerEntryPoints()};
    std::shared_ptr<TransferEngine> engine = TransferEngine::create();

    std::error_code send(const std::shared_ptr<RecordingResponder>& responder,
                         corvane::http::Method method = corvane::http::Method::POST) {
        std::uint32_t id = 0;
        return engine->send(method, "https://ingest.example/ingest", responder, &id);
    }
    void* context(std::size_t index) const { return host.request(index).context; }
};

const std::vector<std::string> kServed = {"headers pulled",   "length pulled",
                                          "body pulled",      "status 200 [HTTP/1.1 200 OK] [OK]",
                                          "response headers", "completion"};

}  // namespace

TEST(TransferEngine, CreationOpensAHostSession) {
    EXPECT_THROW(
        {
            try {
                TransferEngine::create();
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code(), CorvaneError::http_callback_not_set);
                EXPECT_NE(std::string(e.what()).find("http new session callback not set"), std::string::npos);
                throw;
            }
        },
        std::system_error);

    FakeHost host(corvane::test::handlerEntryPoints());
    host.setSessionHandle(0);
    try {
        TransferEngine::create();
        ADD_FAILURE() << "a session handle of 0 must fail";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), CorvaneError::http_session_creation_failed);
        EXPECT_NE(std::string(e.what()).find("failed to create http session"), std::string::npos);
    }

    host.setSessionHandle(FakeHost::kSession);
    TransferEngine::create().reset();
    EXPECT_EQ(host.sessionsOpened(), 2);
    EXPECT_EQ(host.sessionsDeleted(), std::vector<std::uint64_t>{FakeHost::kSession});
}

TEST(TransferEngine, CreationUsesAnInstalledFactory) {
    FakeHost host(corvane::test::handlerEntryPoints());
    std::uint64_t given = 0;
    auto made = std::make_shared<TransferEngineImpl>(77);
    corvane::transfer::setTransferEngineFactory([&](std::uint64_t session) {
        given = session;
        return made;
    });
    EXPECT_EQ(TransferEngine::create(), made);
    EXPECT_EQ(given, FakeHost::kSession);
    corvane::transfer::setTransferEngineFactory(nullptr);
    EXPECT_NE(TransferEngine::create(), made);
}

TEST(TransferEngine, DestructionWithoutADeleteCallbackOnlyWarns) {
    corvane::test::CaptureLogger log;
    Bridge bridge;
    bridge.host.library().setDeleteSessionCallback(nullptr);
    bridge.engine.reset();
    EXPECT_TRUE(bridge.host.sessionsDeleted().empty());
    EXPECT_EQ(log.find("http delete session callback not set").size(), 1u);
}

TEST(TransferEngine, ServesARequestThroughTheHost) {
    Bridge bridge;
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_EQ(bridge.send(responder), hostCode(0));
    ASSERT_TRUE(bridge.host.waitForCompletion(0));
    const auto seen = bridge.host.request(0);
    EXPECT_EQ(seen.verb, std::uint32_t{CORVANE_HTTP_VERB_POST});
    EXPECT_EQ(seen.url, "https://ingest.example/ingest");
    EXPECT_EQ(seen.mode, 2u);
    EXPECT_EQ(seen.headers, (corvane::test::HeaderList{{"content-type", "application/json"}}));
    EXPECT_EQ(seen.body, "{}");
    EXPECT_EQ(responder->calls(), kServed);
    // The host no longer holds the request.
    EXPECT_EQ(responder.use_count(), 1);

    bridge.send(std::make_shared<RecordingResponder>(), corvane::http::Method::GET);
    ASSERT_TRUE(bridge.host.waitForRequests(2));
    EXPECT_EQ(bridge.host.request(1).verb, std::uint32_t{CORVANE_HTTP_VERB_GET});
}

TEST(TransferEngine, OfflineEngineFailsRequestsBeforeTheHostSeesThem) {
    Bridge bridge;
    int reported = 0;
    bridge.engine->setErrorHandler([&](std::error_code, const std::string&) { ++reported; });
    bridge.engine->setOffline();
    EXPECT_EQ(bridge.send(std::make_shared<RecordingResponder>()), hostCode(7));
    EXPECT_EQ(bridge.host.requestCount(), 0u);
    EXPECT_EQ(reported, 0);

    bridge.engine->setOnline();
    EXPECT_EQ(bridge.send(std::make_shared<RecordingResponder>()), hostCode(0));
    EXPECT_EQ(bridge.host.requestCount(), 1u);
}

TEST(TransferEngine, RefusedRequestIsReportedAndReleased) {
    corvane::test::CaptureLogger log;
    Bridge bridge;
    bridge.host.setScript({.sendResult = 5});
    std::vector<std::pair<std::error_code, std::string>> reported;
    bridge.engine->setErrorHandler(
        [&](std::error_code error, const std::string& text) { reported.emplace_back(error, text); });
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_EQ(bridge.send(responder), hostCode(5));
    EXPECT_EQ(reported,
              (std::vector<std::pair<std::error_code, std::string>>{{hostCode(5), "failed to send request"}}));
    EXPECT_EQ(responder.use_count(), 1);

    TransferEngineImpl::completionHandler(FakeHost::kSession, 0, nullptr, bridge.context(0));
    EXPECT_TRUE(responder->calls().empty());
    EXPECT_EQ(log.find("Context not in flight").size(), 1u);
}

TEST(TransferEngine, CompletionInsideTheSendCallEndsTheRequestBeforeSendReturns) {
    corvane::test::CaptureLogger log;
    Bridge bridge;
    bridge.host.setScript({.delivery = Delivery::inCall});
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_EQ(bridge.send(responder), hostCode(0));
    EXPECT_EQ(responder->calls(), kServed);
    EXPECT_EQ(responder.use_count(), 1);

    // A second completion, or any late call, finds nothing in flight.
    TransferEngineImpl::completionHandler(FakeHost::kSession, 0, nullptr, bridge.context(0));
    EXPECT_EQ(responder->calls(), kServed);
    EXPECT_EQ(log.find("Context not in flight").size(), 1u);
}

TEST(TransferEngine, CompletionCodeSelectsHowTheRequestEnds) {
    const struct {
        int code;
        const char* message;
        std::string call;
        bool reported;
    } cases[] = {
        {0, "ignored", "completion", false},
        {4, "ignored", "cancellation", false},
        {6, "connection reset", "error 6 connection reset", true},
        {5, nullptr, "error 5 ", true},
    };
    for (const auto& c : cases) {
        Bridge bridge;
        bridge.host.setScript({.delivery = Delivery::held});
        std::vector<std::pair<std::error_code, std::string>> reported;
        bridge.engine->setErrorHandler(
            [&](std::error_code error, const std::string& text) { reported.emplace_back(error, text); });
        auto responder = std::make_shared<RecordingResponder>();
        bridge.send(responder);
        TransferEngineImpl::completionHandler(FakeHost::kSession, c.code, c.message, bridge.context(0));
        EXPECT_EQ(responder->calls(), std::vector<std::string>{c.call}) << c.code;
        if (c.reported) {
            ASSERT_EQ(reported.size(), 1u) << c.code;
            EXPECT_EQ(reported[0].first, hostCode(c.code));
            EXPECT_EQ(reported[0].second, c.message == nullptr ? "" : c.message);
        } else {
            EXPECT_TRUE(reported.empty()) << c.code;
        }
        EXPECT_EQ(responder.use_count(), 1) << c.code;
    }
}

TEST(TransferEngine, RequestHeadersFillTheirSlots) {
    Bridge bridge;
    bridge.host.setScript({.delivery = Delivery::held});
    auto responder = std::make_shared<RecordingResponder>();
    responder->requestHeaders = {{std::string(1023, 'a'), "fits"},
                                 {std::string(1024, 'b'), "name too long"},
                                 {"c", std::string(8191, 'v')},
                                 {"d", std::string(8192, 'w')},
                                 {"e", ""}};
    bridge.send(responder);
    std::vector<char> buffer(5 * std::size_t{CORVANE_HTTP_HEADER_SLOT_SIZE}, '#');
    std::uint32_t count = 99;
    TransferEngineImpl::requestHeadersHandler(FakeHost::kSession, buffer.data(), 5, &count, bridge.context(0));
    ASSERT_EQ(count, 3u);
    const auto slot = [&](std::size_t i) { return buffer.data() + i * CORVANE_HTTP_HEADER_SLOT_SIZE; };
    EXPECT_EQ(std::string(slot(0)), std::string(1023, 'a'));
    EXPECT_EQ(std::string(slot(0) + CORVANE_HTTP_HEADER_VALUE_OFFSET), "fits");
    EXPECT_EQ(std::string(slot(1)), "c");
    EXPECT_EQ(std::string(slot(1) + CORVANE_HTTP_HEADER_VALUE_OFFSET), std::string(8191, 'v'));
    EXPECT_EQ(std::string(slot(2)), "e");
    EXPECT_EQ(std::string(slot(2) + CORVANE_HTTP_HEADER_VALUE_OFFSET), "");
    // Behind each terminator the buffer is as it was.
    EXPECT_EQ(slot(2)[2], '#');
    EXPECT_EQ(slot(3)[0], '#');

    // More headers than slots: nothing is written.
    std::vector<char> small(4 * std::size_t{CORVANE_HTTP_HEADER_SLOT_SIZE}, '#');
    count = 99;
    TransferEngineImpl::requestHeadersHandler(FakeHost::kSession, small.data(), 4, &count, bridge.context(0));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(small, std::vector<char>(small.size(), '#'));
    bridge.host.complete(0, 0);
}

TEST(TransferEngine, ResponseHeadersKeepTheFirstValueOfAName) {
    Bridge bridge;
    bridge.host.setScript({.delivery = Delivery::inCall,
                           .answer = {.headers = {{"Retry-After", "1"}, {"retry-after", "2"}, {"X-Id", "x"}}}});
    auto responder = std::make_shared<RecordingResponder>();
    bridge.send(responder);
    const auto calls = responder->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "response headers Retry-After=1 X-Id=x"), calls.end());
}

TEST(TransferEngine, CallsWithoutAContextInFlightAreIgnored) {
    corvane::test::CaptureLogger log;
    Bridge bridge;
    bridge.host.setScript({.delivery = Delivery::held});
    auto responder = std::make_shared<RecordingResponder>();
    bridge.send(responder);

    TransferEngineImpl::completionHandler(FakeHost::kSession, 0, nullptr, nullptr);
    EXPECT_EQ(log.find("No context!").size(), 1u);
    // A pointer the library never handed out is not read: a one-byte block would not hold a context.
    const auto foreign = std::make_unique<char>('x');
    TransferEngineImpl::responseStatusHandler(FakeHost::kSession, "HTTP/1.1 200 OK", 200, "OK", foreign.get());
    EXPECT_EQ(log.find("Context not in flight").size(), 1u);
    TransferEngineImpl::completionHandler(FakeHost::kSession + 1, 0, nullptr, bridge.context(0));
    EXPECT_EQ(log.find("Mismatch in session").size(), 1u);
    EXPECT_TRUE(responder->calls().empty());

    // The engine's end releases what the host left open.
    void* const context = bridge.context(0);
    bridge.engine.reset();
    EXPECT_EQ(responder.use_count(), 1);
    TransferEngineImpl::completionHandler(FakeHost::kSession, 0, nullptr, context);
    EXPECT_EQ(log.find("Context not in flight").size(), 2u);
    EXPECT_TRUE(responder->calls().empty());
}

// A finished request's context goes with it, and the next request's may take the same memory; what the host holds
// is never handed out again, so a late completion for the old request cannot end the new one.
TEST(TransferEngine, AStaleContextNeverReachesALaterRequest) {
    corvane::test::CaptureLogger log;
    Bridge bridge;
    bridge.host.setScript({.delivery = Delivery::held});
    std::set<void*> handedOut;
    for (std::size_t round = 0; round < 20; ++round) {
        const std::size_t finished = 2 * round;
        const std::size_t next = finished + 1;
        bridge.send(std::make_shared<RecordingResponder>());
        bridge.host.complete(finished, 0);
        auto responder = std::make_shared<RecordingResponder>();
        bridge.send(responder);
        EXPECT_TRUE(handedOut.insert(bridge.context(finished)).second) << round;
        EXPECT_TRUE(handedOut.insert(bridge.context(next)).second) << round;

        TransferEngineImpl::completionHandler(FakeHost::kSession, 0, nullptr, bridge.context(finished));
        TransferEngineImpl::responseStatusHandler(FakeHost::kSession, "HTTP/1.1 200 OK", 200, "OK",
                                                  bridge.context(finished));
        EXPECT_TRUE(responder->calls().empty()) << round;
        EXPECT_EQ(log.find("Context not in flight").size(), 2 * (round + 1)) << round;
        bridge.host.release(next, Delivery::inCall);
        EXPECT_EQ(responder->calls(), kServed) << round;
    }
}

// Requests are told apart by their contexts, so ids that the host gets wrong harm no other request.
TEST(TransferEngine, RequestsSharingAnIdStayApart) {
    for (const std::uint32_t id : {0u, 9u}) {
        Bridge bridge;
        bridge.host.setScript({.requestId = id, .delivery = Delivery::held});
        auto first = std::make_shared<RecordingResponder>();
        auto second = std::make_shared<RecordingResponder>();
        bridge.send(first);
        bridge.send(second);
        bridge.host.complete(0, 0);
        EXPECT_EQ(first->calls(), std::vector<std::string>{"completion"}) << id;
        EXPECT_EQ(first.use_count(), 1) << id;
        EXPECT_EQ(second.use_count(), 2) << id;
        bridge.host.release(1, Delivery::inCall);
        EXPECT_EQ(second->calls(), kServed) << id;
    }
}

TEST(TransferEngine, MissingPointersAreIgnoredAndMissingTextsReadAsEmpty) {
    corvane::test::CaptureLogger log;
    Bridge bridge;
    bridge.host.setScript({.delivery = Delivery::held});
    auto responder = std::make_shared<RecordingResponder>();
    bridge.send(responder);
    void* const context = bridge.context(0);
    const auto session = FakeHost::kSession;

    char buffer[16];
    std::uint32_t count = 0;
    std::uint64_t written = 0;
    TransferEngineImpl::requestHeadersHandler(session, buffer, 1, nullptr, context);
    TransferEngineImpl::requestHeadersHandler(session, nullptr, 1, &count, context);
    TransferEngineImpl::requestBodyLengthHandler(session, nullptr, context);
    TransferEngineImpl::requestBodyHandler(session, 0, buffer, nullptr, sizeof buffer, context);
    TransferEngineImpl::requestBodyHandler(session, 0, nullptr, &written, sizeof buffer, context);
    TransferEngineImpl::responseHeadersHandler(session, nullptr, 2, context);
    TransferEngineImpl::responseBodyHandler(session, 0, nullptr, 3, context);
    EXPECT_TRUE(responder->calls().empty());
    EXPECT_EQ(log.find("Ignoring").size(), 7u);

    TransferEngineImpl::responseStatusHandler(session, nullptr, 204, nullptr, context);
    const char* headers[] = {"X-Empty", nullptr, nullptr, "value"};
    TransferEngineImpl::responseHeadersHandler(session, headers, 2, context);
    TransferEngineImpl::responseBodyHandler(session, 0, nullptr, 0, context);
    EXPECT_EQ(responder->calls(),
              (std::vector<std::string>{"status 204 [] []", "response headers =value X-Empty=", "body 0 "}));
    bridge.host.complete(0, 0);
}

TEST(TransferEngine, ExceptionsFromTheRequestStayInside) {
    corvane::test::CaptureLogger log;
    Bridge bridge;
    bridge.host.setScript({.delivery = Delivery::held});
    auto responder = std::make_shared<RecordingResponder>();
    responder->hook = [](const std::string&) { throw std::runtime_error("responder failed"); };
    bridge.send(responder);
    TransferEngineImpl::responseStatusHandler(FakeHost::kSession, "HTTP/1.1 200 OK", 200, "OK", bridge.context(0));
    EXPECT_EQ(log.find("Unexpected Exception in Responder::onStatusLine").size(), 1u);
    // A completion that throws still ends the request for the host.
    TransferEngineImpl::completionHandler(FakeHost::kSession, 0, nullptr, bridge.context(0));
    EXPECT_EQ(log.find("Unexpected Exception in Responder::onCompletion").size(), 1u);
    EXPECT_EQ(responder.use_count(), 1);
}

TEST(TransferEngine, MissingSendOrCancelCallbackThrows) {
    Bridge bridge;
    bridge.host.library().setSendRequestCallback(nullptr);
    bridge.host.library().setCancelRequestCallback(nullptr);
    const auto expectNotSet = [](auto&& call, const char* text) {
        try {
            call();
            ADD_FAILURE() << text;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), CorvaneError::http_callback_not_set);
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos);
        }
    };
    expectNotSet([&] { bridge.send(std::make_shared<RecordingResponder>()); }, "http send request callback not set");
    expectNotSet([&] { bridge.engine->cancel(1); }, "http cancel request callback not set");
}

TEST(TransferEngine, SwitchingOffWaitsForSendsInsideTheHost) {
    corvane::test::CaptureLogger log;
    Bridge bridge;
    bridge.engine->setOffline();
    EXPECT_EQ(log.find("Begin wait for active send calls to be complete").size(), 1u);
    EXPECT_EQ(log.find("End wait for active send calls to be complete").size(), 1u);
    EXPECT_TRUE(log.find("waiting for active send calls to be complete").empty());
    bridge.engine->setOnline();

    // A host that serves the request inside its send call, and is held up in it.
    bridge.host.setScript({.delivery = Delivery::inCall});
    std::mutex mutex;
    std::condition_variable wake;
    bool release = false;
    auto responder = std::make_shared<RecordingResponder>();
    responder->hook = [&](const std::string& call) {
        if (call != "headers pulled") return;
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return release; });
    };
    std::thread sender([&] { bridge.send(responder); });
    ASSERT_TRUE(bridge.host.waitForRequests(1));

    std::atomic<bool> off{false};
    std::thread switcher([&] {
        bridge.engine->setOffline();
        off = true;
    });
    ASSERT_TRUE(corvane::test::waitUntil([&] { return !log.find("waiting for active send calls").empty(); }));
    EXPECT_FALSE(off);
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    wake.notify_all();
    sender.join();
    switcher.join();
    EXPECT_TRUE(off);
    EXPECT_EQ(responder->calls(), kServed);
}

// The host's completion races the end of its send call; exactly one of them lets the context go.
TEST(TransferEngine, CompletionRacingTheSendCallReleasesTheContextOnce) {
    Bridge bridge;
    for (int round = 0; round < 300; ++round) {
        auto responder = std::make_shared<RecordingResponder>();
        ASSERT_EQ(bridge.send(responder), hostCode(0));
        bridge.host.join();
        ASSERT_EQ(responder->calls(), kServed) << round;
        ASSERT_EQ(responder.use_count(), 1) << round;
    }
}

namespace {
int refuseAsNonRetriable(uint64_t, uint32_t, const char*, uint32_t, void*, uint32_t*) {
    return CORVANE_HTTP_ERROR_NON_RETRIABLE;
}
}  // namespace

// The slots are read at each use: a request in flight finishes through the entry points whatever the host
// installs meanwhile, and the next request goes to the new callback.
TEST(TransferEngine, ReplacingTheSendCallbackLeavesRequestsInFlightAlone) {
    Bridge bridge;
    bridge.host.setScript({.delivery = Delivery::held});
    auto inFlight = std::make_shared<RecordingResponder>();
    bridge.send(inFlight);
    bridge.host.library().setSendRequestCallback(&refuseAsNonRetriable);

    bridge.host.release(0, Delivery::inCall);
    EXPECT_EQ(inFlight->calls(), kServed);
    EXPECT_EQ(bridge.send(std::make_shared<RecordingResponder>()), hostCode(CORVANE_HTTP_ERROR_NON_RETRIABLE));
    EXPECT_EQ(bridge.host.requestCount(), 1u);
}
