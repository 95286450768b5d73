#include "core/network/network_poller.h"

#include "core/logging/log.h"
#include "core/network/network_monitor.h"
#include "core/utils/delay.h"

namespace corvane {
namespace {

constexpr const char* kLogModule = "netpoll";

}  // namespace

NetworkPoller::NetworkPoller(NetworkMonitor& monitor) : monitor_(monitor) {
    start();
}

NetworkPoller::~NetworkPoller() {
    stop();
}

void NetworkPoller::start() {
    // Claimed, not only read: a poll that is checking holds the flag, and a start beside it would begin a
    // second chain of timers.
    if (running_.exchange(true)) {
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
    // The chain's claim passes to the timer armed here; a check that finds the network, or a failure, ends it.
    bool claimed = true;
    try {
        const NetworkState state = monitor_.getNetworkState();
        if (state != NetworkState::offline) {
            // Let go before the state is reported, so that whoever learns of it can start polling again.
            claimed = false;
            running_ = false;
        }
        monitor_.updateNetworkState(state);
        CORVANE_SLOG(trace, "network is " << state);
        // A short timer may fire, and even end the chain, before schedule returns.
        if (claimed) engine_.schedule(toDelay(monitor_.pollInterval()), [this] { onPollTimeout(); });
    } catch (...) {
        if (claimed) running_ = false;
        throw;
    }
}

}  // namespace corvane
