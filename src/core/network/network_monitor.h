#pragma once

#include "core/network/network_state.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

class NetworkPoller;

// Keeps the last known network state and reports each change to one callback. Where the platform gives no
// change notifications, it learns the state by polling: once when monitoring starts, then every poll interval
// for as long as the network is offline.
class NetworkMonitor {
public:
    using Callback = std::function<void(NetworkState)>;

    // The platform's monitor: offline and not monitoring; once started it polls every 30 seconds while offline.
    static std::unique_ptr<NetworkMonitor> create();

    virtual ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Set once, before `start`; it runs on the thread that made the check and must not call back into the
    // monitor's start, stop or restartPolling.
    void setCallback(Callback callback);

    // A pending timer keeps its delay; the next one uses the new value.
    void setPollInterval(std::uint64_t milliseconds);
    std::uint64_t pollInterval() const;

    // Checks the state at once and, without native notifications, replaces the poller by a new one.
    void start();
    void stop();
    // Asks for a fresh check: at once when no poll timer is pending, otherwise when that timer fires.
    void restartPolling();
    // Stores the state; reports it only when it differs from the stored one.
    void updateNetworkState(NetworkState state);
    NetworkState currentState() const;

    // The platform's connectivity check, now.
    virtual NetworkState getNetworkState() = 0;

protected:
    NetworkMonitor();

    // Starts the platform's change notifications; true when it has them, and then no poller is made.
    virtual bool startNative() = 0;
    virtual void stopNative() = 0;

    // A poll calls getNetworkState, so a derived monitor calls this first in its destructor.
    void releasePoller();

private:
    std::atomic<bool> stopped_{true};
    std::atomic<NetworkState> state_{NetworkState::offline};
    Callback callback_;
    std::atomic<std::uint64_t> pollInterval_{30000};
    // Serialises replacing the poller with restarting and releasing it.
    std::mutex pollerMutex_;
    std::unique_ptr<NetworkPoller> poller_;
};

}  // namespace corvane
