#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/http/header_map.h"
#include "core/http/method.h"
#include "core/http/status.h"
#include "core/transfer/transfer_engine.h"
#include "core/transfer/transfer_responder.h"
#include "ingest/session/identity_manager.h"
#include "ingest/session/identity_services.h"
#include "ingest/session/identity_source.h"
#include "ingest/session/session_config_provider.h"
#include "support/wait.h"

namespace corvane::test {

// A host HTTP stack driven by the test: it takes every request, records it with the headers it pulls, and
// answers only when the test says so. Hooks run inside the send and cancel calls, on the calling thread.
class ScriptedTransferEngine final : public transfer::TransferEngine {
public:
    struct Sent {
        std::uint32_t id = 0;
        std::string url;
        http::HeaderMap headers;
        std::shared_ptr<transfer::TransferResponder> responder;
    };
    using SendHook = std::function<void(const Sent&)>;
    using CancelHook = std::function<void(std::uint32_t id)>;

    std::error_code send(http::Method, std::string url, std::shared_ptr<transfer::TransferResponder> responder,
                         std::uint32_t* requestId) override {
        Sent sent{0, std::move(url), {}, std::move(responder)};
        sent.responder->onAddHeaders(sent.headers);
        SendHook hook;
        {
            std::lock_guard lock(mutex_);
            sent.id = ++lastId_;
            hook = sendHook_;
        }
        *requestId = sent.id;
        // The request shows as sent once the hook is done with it.
        if (hook) hook(sent);
        std::lock_guard lock(mutex_);
        sent_.push_back(sent);
        return {};
    }

    // Accepted, so the request ends as cancelled at once.
    std::error_code cancel(std::uint32_t requestId) override {
        CancelHook hook;
        {
            std::lock_guard lock(mutex_);
            cancelled_.push_back(requestId);
            hook = cancelHook_;
        }
        if (hook) hook(requestId);
        return {};
    }

    void setOnline() override {}
    void setOffline() override {}
    void setErrorHandler(ErrorHandler) override {}

    void onSend(SendHook hook) {
        std::lock_guard lock(mutex_);
        sendHook_ = std::move(hook);
    }
    void onCancel(CancelHook hook) {
        std::lock_guard lock(mutex_);
        cancelHook_ = std::move(hook);
    }

    std::size_t sentCount() const {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }
    // Request `index` (from 0), once it has been sent.
    Sent sent(std::size_t index) const {
        waitUntil([&] { return sentCount() > index; });
        std::lock_guard lock(mutex_);
        return index < sent_.size() ? sent_[index] : Sent{};
    }
    // The request number `skip` (from 0) among those sent to a URL that starts with `prefix`, once it is sent.
    Sent sentTo(const std::string& prefix, std::size_t skip = 0) const {
        Sent found;
        waitUntil([&] {
            std::lock_guard lock(mutex_);
            std::size_t seen = 0;
            for (const auto& sent : sent_) {
                if (sent.url.starts_with(prefix) && seen++ == skip) {
                    found = sent;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<std::uint32_t> cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    // The host's reports of a complete answer.
    static void answer(const Sent& sent, int status, const std::string& body, http::HeaderMap headers = {}) {
        sent.responder->onStatusLine("", http::Status{status}, "");
        sent.responder->onResponseHeaders(headers);
        if (!body.empty()) sent.responder->onResponseBody(0, body.data(), body.size());
        sent.responder->onCompletion();
    }
    static void fail(const Sent& sent, std::error_code error) { sent.responder->onError(error, "failed"); }

private:
    mutable std::mutex mutex_;
    std::uint32_t lastId_ = 0;
    std::vector<Sent> sent_;
    std::vector<std::uint32_t> cancelled_;
    SendHook sendHook_;
    CancelHook cancelHook_;
};

// The endpoints of the two services per environment, retry intervals long enough that no retry fires in a test
// unless it sets shorter ones, and the log level that leaves a capturing logger at trace.
inline constexpr const char* kIdentityTestConfig = R"({"reserved":{
    "identity":{"endpoint":{"prod":{"urn":"identity.prod.test"},"stage":{"urn":"http://identity.stage.test/"}}},
    "permission":{"endpoint":{"prod":{"urn":"permission.prod.test"},"stage":{"urn":"permission.stage.test"}}},
    "error":{"retryInterval":[600000]},"log":{"level":"trace"}}})";

inline const std::string kProdProfileUrl = "https://identity.prod.test/oru/profile";
inline const std::string kProdFlagUrl = "https://permission.prod.test/fetch_user_tracking_flag";
inline const std::string kStageProfileUrl = "http://identity.stage.test/oru/profile";
inline const std::string kStageFlagUrl = "https://permission.stage.test/fetch_user_tracking_flag";

// The Session's side of the identity manager: the scripted engine, a configuration provider over the test
// configuration with `overrides` on top, and the host codes reported.
class FakeIdentityServices final : public IdentityServices {
public:
    explicit FakeIdentityServices(const std::string& overrides = "{}")
        : provider_(
              [overrides] {
                  auto config = service::config::session::Config::loadDefaults();
                  config.overwriteWith(kIdentityTestConfig);
                  config.overwriteWith(overrides);
                  return config;
              },
              nullptr) {}

    std::shared_ptr<transfer::TransferEngine> getTransferEngine() override { return engine_; }
    SessionConfigProvider& getConfigProvider() override { return provider_; }
    void reportError(int code) override {
        std::lock_guard lock(mutex_);
        errors_.push_back(code);
    }

    ScriptedTransferEngine& engine() { return *engine_; }
    std::vector<int> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::shared_ptr<ScriptedTransferEngine> engine_ = std::make_shared<ScriptedTransferEngine>();
    SessionConfigProvider provider_;
    mutable std::mutex mutex_;
    std::vector<int> errors_;
};

// What the identity manager told the Session.
class IdentityRecorder {
public:
    IdentitySource::Callbacks callbacks() {
        return {
            .onIdentityChanged =
                [this] {
                    std::lock_guard lock(mutex_);
                    ++changes_;
                },
            .onProfile =
                [this](std::shared_ptr<service::oru::Profile> profile) {
                    std::lock_guard lock(mutex_);
                    profiles_.push_back(std::move(profile));
                },
            .onMetaEvent =
                [this](MetaEvent event) {
                    MetaHook hook;
                    {
                        std::lock_guard lock(mutex_);
                        events_.push_back(event.json);
                        hook = metaHook_;
                    }
                    if (hook) hook();
                },
        };
    }

    using MetaHook = std::function<void()>;
    // Runs inside every result-event callback, on the identity manager's engine.
    void onMetaEvent(MetaHook hook) {
        std::lock_guard lock(mutex_);
        metaHook_ = std::move(hook);
    }

    int changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::vector<std::shared_ptr<service::oru::Profile>> profiles() const {
        std::lock_guard lock(mutex_);
        return profiles_;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until `count` result events have arrived, then returns all of them.
    std::vector<std::string> awaitEvents(std::size_t count) const {
        waitUntil([&] { return events().size() >= count; });
        return events();
    }

private:
    mutable std::mutex mutex_;
    int changes_ = 0;
    std::vector<std::shared_ptr<service::oru::Profile>> profiles_;
    std::vector<std::string> events_;
    MetaHook metaHook_;
};

// An identity manager over a fresh host and configuration, reporting to a recorder.
class IdentityHarness {
public:
    explicit IdentityHarness(const std::string& overrides = "{}") : services_(overrides), manager_(services_) {
        manager_.setCallbacks(recorder_.callbacks());
    }

    IdentityManager& manager() { return manager_; }
    ScriptedTransferEngine& host() { return services_.engine(); }
    IdentityRecorder& recorder() { return recorder_; }
    std::vector<int> errors() const { return services_.errors(); }

private:
    FakeIdentityServices services_;
    IdentityRecorder recorder_;
    // Last, so that it goes first.
    IdentityManager manager_;
};

}  // namespace corvane::test
