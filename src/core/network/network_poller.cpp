#include "core/network/network_poller.h"

#include "core/logging/log.h"
#include "core/network/network_monitor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace corvane {
namespace {

constexpr const char* kLogModule = "netpoll";

std::chrono::milliseconds toDelay(std::uint64_t milliseconds) {
    constexpr auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(milliseconds, longest)));
}

}  // namespace

NetworkPoller::NetworkPoller(NetworkMonitor& monitor) : monitor_(monitor) {
    start();
}

NetworkPoller::~NetworkPoller() {
    stop();
}

void NetworkPoller::start() {
    if (running_) {
        CORVANE_LOG(trace, "Network poller timer is already running");
        return;
    }
    CORVANE_LOG(info, "Starting network poller");
    // After a stop this begins a new generation, so polls scheduled before it are skipped.
    engine_.start();
    onPollTimeout();
}

void NetworkPoller::stop() {
    CORVANE_LOG_SCOPE(info, "Stopping network poller");
    engine_.stop();
    running_ = false;
}

void NetworkPoller::onPollTimeout() {
    const NetworkState state = monitor_.getNetworkState();
    monitor_.updateNetworkState(state);
    CORVANE_SLOG(trace, "network is " << state);
    if (state != NetworkState::offline) return;

    // Marked before the timer is armed: a short timer may fire, and find the network online, before schedule
    // returns, and must not leave the poller marked as waiting with no timer behind it.
    running_ = true;
    try {
        engine_.schedule(toDelay(monitor_.pollInterval()), [this] {
            running_ = false;
            onPollTimeout();
        });
    } catch (...) {
        running_ = false;
        throw;
    }
}

}  // namespace corvane
