#include "core/network/network_monitor.h"

#include "core/logging/log.h"
#include "core/network/network_alive.h"
#include "core/network/network_poller.h"

#include <utility>

namespace corvane {
namespace {

constexpr const char* kLogModule = "netmon";

// Neither platform reports changes, so the platform monitor always polls its connectivity check.
class PolledNetworkMonitor final : public NetworkMonitor {
public:
    ~PolledNetworkMonitor() override { releasePoller(); }

    NetworkState getNetworkState() override { return queryNetworkAlive(); }

private:
    bool startNative() override { return false; }
    void stopNative() override {}
};

}  // namespace

std::unique_ptr<NetworkMonitor> NetworkMonitor::create() {
    return std::make_unique<PolledNetworkMonitor>();
}

NetworkMonitor::NetworkMonitor() = default;

NetworkMonitor::~NetworkMonitor() {
    releasePoller();
}

void NetworkMonitor::releasePoller() {
    std::lock_guard lock(pollerMutex_);
    poller_.reset();
}

void NetworkMonitor::setCallback(Callback callback) {
    callback_ = std::move(callback);
}

void NetworkMonitor::setPollInterval(std::uint64_t milliseconds) {
    pollInterval_ = milliseconds;
}

std::uint64_t NetworkMonitor::pollInterval() const {
    return pollInterval_;
}

NetworkState NetworkMonitor::currentState() const {
    return state_;
}

void NetworkMonitor::start() {
    if (!stopped_.exchange(false)) return;
    CORVANE_LOG(info, "Starting network monitor");
    const bool native = startNative();
    // Without native notifications the monitor counts as stopped again, so every start checks anew.
    stopped_ = !native;
    updateNetworkState(getNetworkState());
    if (native) return;

    auto fresh = std::make_unique<NetworkPoller>(*this);
    std::unique_ptr<NetworkPoller> old;
    {
        std::lock_guard lock(pollerMutex_);
        old = std::exchange(poller_, std::move(fresh));
    }
    // The old poller stops here, outside the lock: it waits for a poll that may be running.
}

void NetworkMonitor::stop() {
    if (stopped_.exchange(true)) return;
    CORVANE_LOG(info, "Stopping network monitor");
    stopNative();
}

void NetworkMonitor::restartPolling() {
    std::lock_guard lock(pollerMutex_);
    if (poller_) poller_->start();
}

void NetworkMonitor::updateNetworkState(NetworkState state) {
    if (state_.exchange(state) == state) return;
    CORVANE_SLOG(info, "network is " << state);
    if (callback_) callback_(state);
}

}  // namespace corvane
