#include "core/transfer/host_callbacks.h"

namespace corvane::transfer {

HostCallbacks& hostCallbacks() noexcept {
    // Constant-initialised and never destroyed: the host may install or use a callback while the process starts
    // or ends.
    static constinit HostCallbacks callbacks;
    return callbacks;
}

}  // namespace corvane::transfer
