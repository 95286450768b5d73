#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/http/basic_responder.h"
#include "core/transfer/executor_impl.h"
#include "core/transfer/request_handle.h"
#include "core/transfer/transfer_engine.h"
#include "core/types/error.h"
#include "fake_host.h"
#include "handler_entry_points.h"
#include "support/capture_logger.h"
#include "support/gate.h"
#include "support/wait.h"

using corvane::http::Response;
using corvane::test::Delivery;
using corvane::test::FakeHost;
using corvane::test::Gate;
using corvane::test::HostScript;
using corvane::transfer::ExecutorImpl;
using corvane::transfer::RequestHandle;
using corvane::transfer::TransferEngine;

namespace {

std::error_code hostCode(int value) {
    return {value, corvane::corvaneHttpErrorCategory()};
}

// Events in the order they happened, from any thread.
class Journal {
public:
    void add(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t size() const { return events().size(); }
    bool has(const std::string& event) const {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// A responder that tells the journal what reached it and when it goes.
class ProbeResponder final : public corvane::http::Responder {
public:
    ProbeResponder(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    ~ProbeResponder() override { journal_.add(name_ + " destroyed"); }

    std::function<void()> statusHook;
    std::function<void()> completionHook;

    void onStatus(corvane::http::Status) override {
        if (statusHook) statusHook();
    }
    void onHeaders(const corvane::http::HeaderMap&) override {}
    void onBodyChunk(std::uint64_t, const char*, std::uint64_t) override {}
    bool shouldContinue() override { return true; }
    void onCompletion() override {
        if (completionHook) completionHook();
        journal_.add(name_ + " completed");
    }
    void onError(const std::error_code& error) override {
        journal_.add(name_ + " failed " + std::to_string(error.value()));
    }

private:
    Journal& journal_;
    const std::string name_;
};

corvane::http::Request postRequest() {
    corvane::http::Request request;
    request.url = "https://ingest.example/ingest";
    request.method = corvane::http::Method::POST;
    request.body = R"({"events":[]})";
    return request;
}

struct Sender {
    FakeHost host{corvane::test::handlerEntryPoints()};
    std::shared_ptr<TransferEngine> engine = TransferEngine::create();

    // Starts a request the way every owner does, with a responder whose closures reach the handle through a plain
    // pointer.
    std::shared_ptr<RequestHandle> start(Journal& journal) {
        auto handle = std::make_shared<RequestHandle>(postRequest());
        RequestHandle* const owner = handle.get();
        handle->setResponder(std::make_unique<corvane::http::BasicResponder>(
            [owner, &journal](const Response& response) {
                owner->setResponse(response);
                journal.add("success " + std::to_string(response.status));
            },
            [owner, &journal](const std::error_code& error) {
                Response failed(0);
                failed.error = error;
                owner->setResponse(failed);
                journal.add("failure " + std::to_string(error.value()));
            }));
        return run(handle);
    }

    std::shared_ptr<RequestHandle> start(std::unique_ptr<ProbeResponder> responder) {
        auto handle = std::make_shared<RequestHandle>(postRequest());
        handle->setResponder(std::move(responder));
        return run(handle);
    }

    std::shared_ptr<RequestHandle> run(std::shared_ptr<RequestHandle> handle) {
        ExecutorImpl executor(engine);
        const auto context = executor.createContext(handle->request());
        handle->setContext(context);
        executor.execute(context, handle->responder());
        return handle;
    }
};

}  // namespace

TEST(RequestHandle, AnswerReachesTheResponder) {
    corvane::test::CaptureLogger log;
    Sender sender;
    sender.host.setScript(
        {.answer = {
             .headers = {{"Content-Type", "text/plain"}}, .body = "hello", .chunkSize = 2, .chunkOrder = {2, 0, 1}}});
    Journal journal;
    const auto handle = sender.start(journal);
    const Response response = handle->get();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.getHeader("content-type"), "text/plain");
    EXPECT_FALSE(response.error);
    EXPECT_EQ(journal.events(), std::vector<std::string>{"success 200"});
    EXPECT_EQ(sender.host.request(0).body, R"({"events":[]})");
    EXPECT_EQ(log.find("Request: POST https://ingest.example/ingest").size(), 1u);
}

TEST(RequestHandle, RequestsTheHostDidNotTakeFailAtOnce) {
    const struct {
        const char* name;
        HostScript script;
        bool offline;
        int error;
    } cases[] = {
        {"offline", {}, true, 7},
        {"refused", {.sendResult = 6}, false, 6},
        // Taken without an id, the request is lost to the owner: it fails as unknown, never as delivered.
        {"no id", {.requestId = 0, .delivery = Delivery::held}, false, 1},
    };
    for (const auto& c : cases) {
        corvane::test::CaptureLogger log;
        Sender sender;
        sender.host.setScript(c.script);
        if (c.offline) sender.engine->setOffline();
        Journal journal;
        const auto handle = sender.start(journal);
        EXPECT_EQ(journal.events(), std::vector<std::string>{"failure " + std::to_string(c.error)}) << c.name;
        EXPECT_EQ(handle->get().error, hostCode(c.error)) << c.name;
        EXPECT_EQ(log.find("Request failed synchronously!").size(), 1u) << c.name;
        if (sender.host.requestCount() == 1 && !sender.host.request(0).refused) {
            // The host's own end of such a request changes nothing for the owner.
            sender.host.complete(0, 0);
            EXPECT_EQ(journal.size(), 1u) << c.name;
        }
    }
}

TEST(RequestHandle, HostThatCompletesInsideSendAndThenRefusesGivesOneResult) {
    Sender sender;
    sender.host.setScript({.sendResult = 5, .delivery = Delivery::inCall});
    Journal journal;
    const auto handle = sender.start(journal);
    EXPECT_EQ(journal.events(), std::vector<std::string>{"success 200"});
    EXPECT_EQ(handle->get().status, 200);
}

TEST(RequestHandle, DroppingARunningRequestCancelsIt) {
    const struct {
        int cancelResult;
        std::vector<std::string> events;
    } cases[] = {
        {CORVANE_HTTP_ERROR_NONE, {"failure 4"}},
        {CORVANE_HTTP_ERROR_INVALID_INPUT, {"failure 4"}},
        // The host completes the request itself, later, and by then nobody listens.
        {CORVANE_HTTP_ERROR_CANCEL_IGNORED, {}},
    };
    for (const auto& c : cases) {
        Sender sender;
        sender.host.setScript({.delivery = Delivery::held, .cancelResult = c.cancelResult});
        Journal journal;
        auto handle = sender.start(journal);
        handle.reset();
        EXPECT_EQ(journal.events(), c.events) << c.cancelResult;
        EXPECT_EQ(sender.host.request(0).cancellations, 1) << c.cancelResult;
        if (c.cancelResult != CORVANE_HTTP_ERROR_NONE) sender.host.release(0, Delivery::inCall);
        sender.host.join();
        EXPECT_EQ(journal.events(), c.events) << c.cancelResult;
    }
}

// The library's unload waits for no answer: a wait for one that the host holds ends, as a cancellation, without a
// word to the host, and what the host reports for the request later changes nothing.
TEST(RequestHandle, AbandoningTheRequestsInFlightEndsAWaitForAHeldAnswer) {
    Sender sender;
    sender.host.setScript({.delivery = Delivery::held});
    Journal journal;
    auto handle = sender.start(journal);
    Gate answered;
    std::thread waiter([&] {
        handle->get();
        answered.open();
    });
    corvane::transfer::abandonRequestsInFlight();
    const bool ended = answered.waitFor(std::chrono::seconds(10));
    EXPECT_TRUE(ended);
    EXPECT_EQ(journal.events(), std::vector<std::string>{"failure 4"});
    EXPECT_EQ(sender.host.request(0).cancellations, 0);
    sender.host.release(0, Delivery::inCall);
    if (!ended) answered.wait();
    waiter.join();
    EXPECT_EQ(journal.events(), std::vector<std::string>{"failure 4"});
    EXPECT_EQ(sender.host.request(0).completion, CORVANE_HTTP_ERROR_NONE);
}

TEST(RequestHandle, CancellingAnEndedRequestDoesNothing) {
    Sender sender;
    sender.host.setScript({.delivery = Delivery::inCall});
    Journal journal;
    const auto handle = sender.start(journal);
    handle->cancel();
    handle->cancel();
    EXPECT_EQ(sender.host.request(0).cancellations, 0);
    EXPECT_EQ(journal.events(), std::vector<std::string>{"success 200"});
}

TEST(RequestHandle, HandleThatWasNeverStartedHoldsItsResponse) {
    Journal journal;
    {
        RequestHandle handle(postRequest());
        handle.setResponder(std::make_unique<ProbeResponder>(journal, "idle"));
        Response stored(204);
        handle.setResponse(stored);
        EXPECT_EQ(handle.get().status, 204);
        handle.cancel();
    }
    EXPECT_EQ(journal.events(), std::vector<std::string>{"idle destroyed"});
}

// The responder's own operation drops the last reference to the handle: the responder goes only after the
// operation has returned.
TEST(RequestHandle, DroppingTheHandleInsideItsOwnCompletion) {
    Sender sender;
    sender.host.setScript({.delivery = Delivery::held});
    Journal journal;
    auto probe = std::make_unique<ProbeResponder>(journal, "probe");
    std::shared_ptr<RequestHandle> held;
    probe->completionHook = [&] {
        held.reset();
        journal.add("handle dropped");
    };
    held = sender.start(std::move(probe));
    sender.host.release(0, Delivery::onThread);
    ASSERT_TRUE(corvane::test::waitUntil([&] { return journal.has("probe destroyed"); }));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"handle dropped", "probe completed", "probe destroyed"}));
}

// A thread inside one request's callback drops another request's handle while that request's callback runs on a
// third thread: the drop waits for it, and the responder outlives it.
TEST(RequestHandle, DroppingAnotherRequestFromInsideACallbackWaitsForItsCallbacks) {
    Sender sender;
    sender.host.setScript({.delivery = Delivery::held, .cancelResult = CORVANE_HTTP_ERROR_CANCEL_IGNORED});
    Journal journal;
    Gate insideB;
    Gate dropStarted;
    Gate dropReturned;

    auto probeB = std::make_unique<ProbeResponder>(journal, "B");
    probeB->statusHook = [&] {
        insideB.open();
        dropStarted.wait();
        // Returns at once should the drop not wait for this callback.
        dropReturned.waitFor(std::chrono::milliseconds(100));
        journal.add("B leaves its callback");
    };
    std::shared_ptr<RequestHandle> handleB = sender.start(std::move(probeB));

    auto probeA = std::make_unique<ProbeResponder>(journal, "A");
    probeA->statusHook = [&] {
        dropStarted.open();
        handleB.reset();
        journal.add("B dropped");
        dropReturned.open();
    };
    const auto handleA = sender.start(std::move(probeA));

    sender.host.release(0, Delivery::onThread);
    insideB.wait();
    sender.host.release(1, Delivery::onThread);
    ASSERT_TRUE(corvane::test::waitUntil([&] { return journal.has("B dropped"); }));
    sender.host.join();
    const auto events = journal.events();
    const auto at = [&](const std::string& event) { return std::find(events.begin(), events.end(), event); };
    EXPECT_LT(at("B leaves its callback"), at("B destroyed"));
    EXPECT_LT(at("B destroyed"), at("B dropped"));
}

// The host answers on its own thread while the owner drops the handle: whichever wins, the owner hears at most
// once, and nothing after the drop has returned.
TEST(RequestHandle, CompletionRacingTheDropOfTheHandleIsClean) {
    Sender sender;
    for (int round = 0; round < 300; ++round) {
        sender.host.setScript(
            {.answer = {.body = "ok", .chunkSize = 1, .chunkOrder = {1, 0}},
             .cancelResult = round % 3 == 0 ? CORVANE_HTTP_ERROR_CANCEL_IGNORED : CORVANE_HTTP_ERROR_NONE});
        Journal journal;
        auto handle = sender.start(journal);
        handle.reset();
        const std::size_t heard = journal.size();
        sender.host.join();
        ASSERT_LE(heard, 1u) << round;
        ASSERT_EQ(journal.size(), heard) << round;
    }
}

// The owner cancels while the host answers on its own thread; the owner's wait always ends.
TEST(RequestHandle, CompletionRacingCancellationIsClean) {
    Sender sender;
    for (int round = 0; round < 300; ++round) {
        sender.host.setScript(
            {.answer = {.body = "ok"},
             .cancelResult = round % 2 == 0 ? CORVANE_HTTP_ERROR_NONE : CORVANE_HTTP_ERROR_INVALID_INPUT});
        Journal journal;
        const auto handle = sender.start(journal);
        handle->cancel();
        const Response response = handle->get();
        sender.host.join();
        ASSERT_LE(journal.size(), 1u) << round;
        if (journal.has("success 200")) {
            ASSERT_EQ(response.status, 200) << round;
        }
        if (journal.has("failure 4")) {
            ASSERT_EQ(response.error, hostCode(4)) << round;
        }
    }
}
