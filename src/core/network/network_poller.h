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

    // Checks at once unless polling is under way: a check running or a poll timer pending.
    void start();
    // Waits for a running poll; a pending timer's poll is skipped when it fires.
    void stop();

private:
    // One check of the chain that `start` claimed; while offline it arms the timer of the next.
    void onPollTimeout();

    // True while a chain of polls is under way: from the start that claims it, through each check and pending
    // timer, until a check finds the network or fails.
    std::atomic<bool> running_{false};
    NetworkMonitor& monitor_;
    TaskEngine engine_;
};

}  // namespace corvane
