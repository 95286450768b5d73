#pragma once

#include "core/network/network_state.h"
#include "core/utils/task_engine.h"

#include <atomic>

namespace corvane {

class NetworkMonitor;

// Polls its monitor's connectivity check while the network is offline: at once when started, then every poll
// interval until a check finds the network online.
class NetworkPoller {
public:
    // Starts polling at once, on the constructing thread.
    explicit NetworkPoller(NetworkMonitor& monitor);
    ~NetworkPoller();
    NetworkPoller(const NetworkPoller&) = delete;
    NetworkPoller& operator=(const NetworkPoller&) = delete;

    // Checks at once unless a poll timer is already pending.
    void start();
    // Waits for a running poll; a pending timer's poll is skipped when it fires.
    void stop();
    void onPollTimeout();

private:
    // True from just before a poll timer is armed until its poll begins.
    std::atomic<bool> running_{false};
    NetworkMonitor& monitor_;
    TaskEngine engine_;
};

}  // namespace corvane
