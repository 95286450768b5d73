#pragma once

#include <memory>

namespace corvane {

namespace transfer {
class TransferEngine;
}

class SessionConfigProvider;

// What the identity manager needs of the Session that owns it. The Session implements it and outlives its
// identity manager; every operation may be called from any thread, with the identity manager's lock held.
class IdentityServices {
public:
    virtual ~IdentityServices() = default;

    // The engine that carries requests to the host. Throws std::system_error with corvane_error 7 when the host
    // installed no HTTP callbacks, and 8 when it could not open a session.
    virtual std::shared_ptr<transfer::TransferEngine> getTransferEngine() = 0;

    // The endpoints, the account-type allow list and the retry intervals.
    virtual SessionConfigProvider& getConfigProvider() = 0;

    // Hands a host error code (5, 19, 20 or 21) to the error callback of the first registered instance.
    virtual void reportError(int code) = 0;
};

}  // namespace corvane
