#include "core/network/network_alive.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <memory>

namespace corvane {
namespace {

struct AddressesFree {
    void operator()(ifaddrs* addresses) const { freeifaddrs(addresses); }
};

}  // namespace

NetworkState queryNetworkAlive() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return NetworkState::online;
    const std::unique_ptr<ifaddrs, AddressesFree> addresses{list};

    // Every interface shows up here, down ones included. A machine without any interface but loopback cannot
    // be judged, so it counts as online; one with interfaces is offline only while none of them is running.
    bool hasInterface = false;
    for (const ifaddrs* entry = addresses.get(); entry; entry = entry->ifa_next) {
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        hasInterface = true;
        if ((entry->ifa_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING)) return NetworkState::online;
    }
    return hasInterface ? NetworkState::offline : NetworkState::online;
}

}  // namespace corvane
