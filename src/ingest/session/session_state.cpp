#include <utility>

#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "core/network/online_flag.h"
#include "core/transfer/transfer_engine.h"
#include "core/utils/exception_guard.h"
#include "ingest/session/session.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "session";

}  // namespace

void Session::callEveryInstance(const InstanceCall& call) {
    InstanceGate::Reader reader(instancesGate_);
    for (const auto& [guid, instance] : instances_) call(*instance);
}

void Session::postToEveryInstance(InstanceCall call) {
    engine_.schedule([this, call = std::move(call)] { callEveryInstance(call); });
}

void Session::postToFirstInstance(InstanceCall call) {
    engine_.schedule([this, call = std::move(call)] {
        std::shared_ptr<IngestInstance> first;
        {
            InstanceGate::Reader reader(instancesGate_);
            if (instances_.empty()) return;
            first = instances_.begin()->second;
        }
        // Outside the gate: the host's error callback may start or stop instances, or submit while a start or
        // stop waits for the gate. The reference keeps the instance alive should it be stopped meanwhile, and
        // its drop then retires it.
        call(*first);
    });
}

void Session::postRefreshState() {
    postToEveryInstance([](IngestInstance& instance) { instance.refreshState(); });
}

void Session::online() {
    {
        // The transfer engine is on before online_ says so: a refresh that runs meanwhile sends at once, and a
        // request refused as offline would wait a whole retry interval. Both under the mutex, so that an engine
        // made meanwhile sees one or the other.
        std::lock_guard lock(stateMutex_);
        if (transferEngine_) transferEngine_->setOnline();
        online_ = true;
    }
    monitor_->start();
    postRefreshState();
}

void Session::offline() {
    online_ = false;
    monitor_->stop();
    std::shared_ptr<transfer::TransferEngine> transfer;
    {
        std::lock_guard lock(stateMutex_);
        transfer = transferEngine_;
    }
    // Outside the state mutex: this waits for the sends inside the host, which may need the mutex to finish.
    if (transfer) transfer->setOffline();
    postRefreshState();
}

void Session::setAccessToken(std::string token) {
    identity_->setAccessToken(std::move(token));
    // Nothing built from here on goes out under the cap of the token before: the next refresh decides anew.
    callEveryInstance([](IngestInstance& instance) { instance.lowerAuthState(); });
    postRefreshState();
}

void Session::setSession(std::string sessionGuid) {
    {
        std::lock_guard lock(stateMutex_);
        sessionGuid_ = sessionGuid;
    }
    callEveryInstance([&](IngestInstance& instance) { instance.setSessionGuid(sessionGuid); });
}

void Session::setZorProfile(const std::string& json) {
    StringMap profile = parseStringMap(json);
    {
        std::lock_guard lock(stateMutex_);
        zorProfile_ = profile;
    }
    callEveryInstance([&](IngestInstance& instance) { instance.setZorProfile(profile); });
}

void Session::reportError(int code) {
    postToFirstInstance([code](IngestInstance& instance) { instance.reportError(code); });
}

void Session::onNetworkStateChange(NetworkState state) {
    CORVANE_SLOG(info, "network is " << state);
    setOnline(state == NetworkState::online);
    postRefreshState();
}

void Session::onTransferError(std::error_code /*error*/, const std::string& /*message*/) {
    engine_.schedule([this] { monitor_->restartPolling(); });
}

void Session::onIdentityChanged() {
    postRefreshState();
}

void Session::onProfile(std::shared_ptr<service::oru::Profile> profile) {
    engine_.schedule([this, profile = std::move(profile)] {
        InstanceGate::Reader reader(instancesGate_);
        for (const auto& [guid, instance] : instances_) instance->setProfile(profile);
        // Still inside the gate, so that no instance is built between the fan-out and this.
        std::lock_guard lock(stateMutex_);
        deliveredProfile_ = profile;
    });
}

void Session::onMetaEvent(MetaEvent event) {
    postToFirstInstance([event = std::move(event)](IngestInstance& instance) { instance.submitMetaEvent(event); });
}

void Session::onLogCleanup(const std::string& reason, std::uint64_t count, std::uint64_t folderBytes) {
    // The logger calls this from its clean-up, whose lines begin no further clean-up. Stored on any other thread,
    // the warning would write lines that begin log files, whose clean-up would report again, without end. The gate
    // stays held while it is stored, so that no instance is released on the logger's engine.
    exceptionSafeWrapper([&] {
        InstanceGate::Reader reader(instancesGate_);
        if (instances_.empty()) return;
        instances_.begin()->second->submitMetaEvent(makeDiskWarningEvent("log", reason, count, folderBytes));
    });
}

}  // namespace corvane
