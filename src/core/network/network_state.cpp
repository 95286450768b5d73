#include "core/network/network_state.h"

namespace corvane {

std::ostream& operator<<(std::ostream& out, NetworkState state) {
    switch (state) {
        case NetworkState::offline:
            return out << "offline";
        case NetworkState::online:
            return out << "online";
    }
    return out << "(unknown)";
}

}  // namespace corvane
