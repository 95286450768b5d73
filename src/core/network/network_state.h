#pragma once

#include <ostream>

namespace corvane {

// Whether the machine can reach a network, as the platform's check reports it.
enum class NetworkState : int { offline = 0, online = 1 };

// Writes "offline", "online", or "(unknown)" for any other value.
std::ostream& operator<<(std::ostream& out, NetworkState state);

}  // namespace corvane
