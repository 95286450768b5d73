#pragma once

#include "core/network/network_state.h"

namespace corvane {

// The platform's connectivity check, asked afresh at every call. A platform that cannot tell answers online.
NetworkState queryNetworkAlive();

}  // namespace corvane
