#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/network/network_monitor.h"
#include "ingest/instance/ingest_instance.h"
#include "ingest/session/identity_source.h"
#include "ingest/session/session.h"
#include "support/capture_logger.h"
#include "support/fresh_guid.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace corvane::test {

// An instance that records what the Session asks of it. Hooks, when set, run inside the calls they are named after.
class FakeInstance final : public IngestInstance {
public:
    FakeInstance(std::string configGuid, std::string commonAttributesJson, Session::ErrorCallback errorCallback)
        : configGuid(std::move(configGuid)),
          commonAttributesJson(std::move(commonAttributesJson)),
          errorCallback(errorCallback) {}
    ~FakeInstance() override {
        if (onDestroy) onDestroy();
    }

    void addCommonAttribute(const char*, const char*) override {}
    void removeCommonAttribute(const char*) override {}
    void submitEvent(const char*, bool, bool, int, const char*) override {}
    std::error_code flush(CompletionCallback, void*) override { return {}; }
    std::string getConfigGuid() override { return configGuid; }
    void setProfile(std::shared_ptr<service::oru::Profile> profile) override;
    void setStates(PipelineState, PipelineState) override {}
    void refreshState() override { ++refreshes; }
    void lowerAuthState() override { ++authLowerings; }
    void setSessionGuid(std::string guid) override;
    void setZorProfile(std::unordered_map<std::string, std::string> profile) override;
    void submitMetaEvent(MetaEvent event) override;
    void reportError(int code) override;
    Consent getConsent() override { return Consent::useDefault; }
    Environment getEnvironment() override { return Environment::stage; }
    bool isOwnThread() const override { return ownThread ? ownThread() : false; }
    void onFolderReleased() override { ++foldersReleased; }

    std::vector<std::string> metaEvents() const;
    std::vector<int> errors() const;
    std::vector<std::shared_ptr<service::oru::Profile>> profiles() const;
    std::string sessionGuid() const;
    std::optional<std::unordered_map<std::string, std::string>> zorProfile() const;

    const std::string configGuid;
    const std::string commonAttributesJson;
    const Session::ErrorCallback errorCallback;
    std::atomic<int> refreshes{0};
    std::atomic<int> authLowerings{0};
    std::atomic<int> foldersReleased{0};
    std::function<void()> onDestroy;
    std::function<void(int)> onReportError;
    std::function<void()> onMetaEvent;
    std::function<bool()> ownThread;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> metaEvents_;
    std::vector<int> errors_;
    std::vector<std::shared_ptr<service::oru::Profile>> profiles_;
    std::string sessionGuid_;
    std::optional<std::unordered_map<std::string, std::string>> zorProfile_;
};

// A network monitor whose connectivity check answers what the test says and counts how often it is made.
class FakeMonitor final : public NetworkMonitor {
public:
    ~FakeMonitor() override { releasePoller(); }

    NetworkState getNetworkState() override {
        ++checks;
        return answer.load();
    }

    std::atomic<NetworkState> answer{NetworkState::online};
    std::atomic<int> checks{0};
    std::atomic<int> starts{0};
    // Runs inside each start.
    std::function<void()> onStart;

private:
    bool startNative() override {
        ++starts;
        if (onStart) onStart();
        return false;
    }
    void stopNative() override {}
};

// An identity keeper with answers set by the test.
class FakeIdentity final : public IdentitySource {
public:
    void setCallbacks(Callbacks set) override { callbacks = std::move(set); }
    void setAccessToken(std::string token) override {
        hasToken = !token.empty();
        if (callbacks.onProfile) callbacks.onProfile(nullptr);
    }
    bool hasAccessToken() override { return hasToken; }
    std::error_code fetchInfo(bool skipVosk, Environment environment) override {
        ++fetches;
        lastSkipVosk = skipVosk;
        lastEnvironment = environment;
        if (throwOnFetch) throw std::runtime_error("fetch failed");
        return fetchResult;
    }
    bool isPiiTrackingAllowed() override { return piiAllowed; }
    std::string getVoskData() override { return "vosk"; }

    Callbacks callbacks;
    std::atomic<bool> hasToken{false};
    std::error_code fetchResult;
    bool piiAllowed = false;
    bool throwOnFetch = false;
    std::atomic<int> fetches{0};
    bool lastSkipVosk = false;
    Environment lastEnvironment = Environment::prod;
};

// A Session with fake instances, monitor and identity, its data and log folders in a fresh place. The logger
// installed first keeps the Session from writing log files.
class SessionFixture {
public:
    SessionFixture();
    ~SessionFixture();

    Session& session() { return *session_; }
    FakeMonitor& monitor() { return *monitor_; }
    FakeIdentity& identity() { return *identity_; }
    CaptureLogger& log() { return log_; }

    // Starts an instance for the GUID and hands back the fake behind it.
    std::shared_ptr<FakeInstance> start(const std::string& configGuid, const std::string& attributes = "{}",
                                        Session::ErrorCallback errorCallback = nullptr);
    // The fakes built so far, in the order they were built.
    std::vector<std::weak_ptr<FakeInstance>> built() const;
    // Lets every task posted to the Session's engine before now run.
    void drain();
    // Ends the Session now.
    void destroySession();

private:
    struct Folders;

    std::unique_ptr<Folders> folders_;
    CaptureLogger log_{LogLevel::trace};
    FakeMonitor* monitor_ = nullptr;
    FakeIdentity* identity_ = nullptr;
    std::shared_ptr<std::vector<std::weak_ptr<FakeInstance>>> built_;
    std::shared_ptr<std::mutex> builtMutex_;
    std::unique_ptr<Session> session_;
};

}  // namespace corvane::test
