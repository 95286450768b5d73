#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/types/error.h"
#include "data_home.h"
#include "fakes/fake_transfer_engine.h"
#include "ingest/event/event_store.h"
#include "ingest/instance/ingest_instance_impl.h"
#include "ingest/instance/instance_folders.h"
#include "ingest/instance/instance_host.h"
#include "support/capture_logger.h"
#include "support/wait.h"

namespace corvane::test {

using Config = service::config::ingest::Config;

// A configuration whose stored events are plain text and in which nothing is sent, retried or beaten unless a
// test asks for it.
inline Config quietConfig() {
    Config config = Config::loadDefaults();
    config.reserved.security.encryptionEnabled = false;
    config.reserved.event.batchInterval = 3600000;
    config.reserved.heartbeat.interval = 86400000;
    return config;
}

// The Session as an instance sees it, with every answer set by the test.
class FakeInstanceHost final : public InstanceHost {
public:
    explicit FakeInstanceHost(std::shared_ptr<FakeHost> transfer) : transfer_(std::move(transfer)) {}

    std::shared_ptr<transfer::TransferEngine> getTransferEngine() override { return transfer_; }
    std::vector<std::uint64_t> getRetryIntervals() override { return {3600000}; }

    Config getIngestConfig(const std::string&) override {
        const std::lock_guard lock(mutex_);
        return config_;
    }
    StringMap getAttributes() override {
        const std::lock_guard lock(mutex_);
        return attributes_;
    }
    void setAttributes(StringMap attributes) override {
        const std::lock_guard lock(mutex_);
        attributes_ = std::move(attributes);
    }
    std::string getSessionGuid() override { return "session-guid"; }
    StringMap getZorProfile() override { return {}; }
    std::shared_ptr<service::oru::Profile> getProfile() override {
        const std::lock_guard lock(mutex_);
        return profile_;
    }
    PipelineState getNetworkState() override {
        const std::lock_guard lock(mutex_);
        return network_;
    }
    PipelineState getMonitorState() override {
        const std::lock_guard lock(mutex_);
        if (monitorFails_) throw makeError(CorvaneError::unknown, "monitor failed");
        return monitor_;
    }
    PipelineState getAuthState(Consent consent, Environment) override {
        if (onAuthState) onAuthState();
        const std::lock_guard lock(mutex_);
        return consent == Consent::denied ? PipelineState::Off : auth_;
    }
    bool isUnloading() override {
        const std::lock_guard lock(mutex_);
        return unloading_;
    }

    template <typename Change>
    void configure(Change change) {
        const std::lock_guard lock(mutex_);
        change(config_);
    }
    void setStates(PipelineState network, PipelineState monitor, PipelineState auth) {
        const std::lock_guard lock(mutex_);
        network_ = network;
        monitor_ = monitor;
        auth_ = auth;
    }
    void setProfile(std::shared_ptr<service::oru::Profile> profile) {
        const std::lock_guard lock(mutex_);
        profile_ = std::move(profile);
    }
    void setUnloading(bool unloading) {
        const std::lock_guard lock(mutex_);
        unloading_ = unloading;
    }
    void setMonitorFails(bool fails) {
        const std::lock_guard lock(mutex_);
        monitorFails_ = fails;
    }

    // Runs inside every reading of the identity gate, before the answer is taken; set before the instance starts.
    std::function<void()> onAuthState;

private:
    const std::shared_ptr<FakeHost> transfer_;
    std::mutex mutex_;
    Config config_ = quietConfig();
    StringMap attributes_;
    std::shared_ptr<service::oru::Profile> profile_;
    PipelineState network_ = PipelineState::SaveOnly;
    PipelineState monitor_ = PipelineState::On;
    PipelineState auth_ = PipelineState::SaveOnly;
    bool unloading_ = false;
    bool monitorFails_ = false;
};

// The events of a queue folder, read once nothing else has the store open.
inline std::vector<std::string> storedEvents(const Path& queueFolder) {
    EventStore store(queueFolder, nullptr, {"check", 10485760, 104857600, 31536000000});
    return store.peek(100000).events;
}

// The last state that the log shows for the pipeline whose display name begins with `prefix`
// ("main.auth_events"); SaveOnly, which every pipeline starts in, when none is shown.
inline std::string loggedState(const CaptureLogger& log, const std::string& prefix) {
    std::string state = "SaveOnly";
    const std::string head = "Change state: name=" + prefix + ".";
    for (const std::string& message : log.messages()) {
        if (message.rfind(head, 0) != 0) continue;
        state = message.substr(message.rfind(" state=") + 7);
    }
    return state;
}

inline std::uint64_t countOf(const debug::Statistics& statistics, const std::string& store, PipelineKind kind,
                             debug::Action action, debug::Reason reason) {
    const auto counts = statistics.snapshot();
    const auto byStore = counts.find(store);
    if (byStore == counts.end()) return 0;
    const auto byKind = byStore->second.find(kind);
    if (byKind == byStore->second.end()) return 0;
    const auto byItem = byKind->second.find(debug::Item::event);
    if (byItem == byKind->second.end()) return 0;
    const auto byAction = byItem->second.find(action);
    if (byAction == byItem->second.end()) return 0;
    const auto byReason = byAction->second.find(reason);
    return byReason == byAction->second.end() ? 0 : byReason->second;
}

// One instance of a configuration in a data home of its own, with FakeInstanceHost for the Session and an HTTP
// host that answers every post at once with 200. The instance exists once a test calls `start`.
class InstanceTest : public ::testing::Test {
protected:
    CaptureLogger log{LogLevel::debug};
    DataHome home;
    std::shared_ptr<FakeHost> transfer = std::make_shared<FakeHost>();
    FakeInstanceHost host{transfer};
    std::unique_ptr<IngestInstanceImpl> instance;

    InstanceTest() {
        // Answered at once, so that what is sent leaves its queue.
        transfer->setScript([](const Post&) { return Reply::withStatus(200); });
        host.configure([](Config& config) { config.reserved.event.orphanInstanceEnabled = false; });
    }
    ~InstanceTest() override { instance.reset(); }

    IngestInstanceImpl& start(const std::string& attributes = "{}", void (*errorCallback)(int) = nullptr) {
        instance = std::make_unique<IngestInstanceImpl>(host, home.configGuid(), attributes, errorCallback);
        return *instance;
    }

    std::vector<std::string> storedAfterStop(PipelineKind kind, const std::string& folder = "0") {
        instance.reset();
        return storedEvents(getQueueFolder(home.instanceFolder(folder), kind, false));
    }

    std::string state(PipelineKind kind) const { return loggedState(log, "main." + toString(kind) + "_events"); }

    bool statesBecome(const std::string& general, const std::string& auth) const {
        return waitUntil([&] {
            return state(PipelineKind::meta) == general && state(PipelineKind::anon) == general &&
                   state(PipelineKind::auth) == auth;
        });
    }

    std::uint64_t count(PipelineKind kind, debug::Action action, debug::Reason reason) const {
        return countOf(instance->statistics(), instance->storageName(), kind, action, reason);
    }

    void goOnline() {
        host.setStates(PipelineState::On, PipelineState::On, PipelineState::On);
        instance->refreshState();
        ASSERT_TRUE(statesBecome("On", "On"));
    }
};

}  // namespace corvane::test
