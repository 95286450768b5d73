#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane::transfer {

class TransferEngineImpl;
class TransferResponder;

// One request handed to the host. Its address is the context that the host receives with the request and passes
// back with each call for it.
struct HostRequestContext {
    std::weak_ptr<TransferEngineImpl> engine;
    // The host session of the engine, kept here so that a call can be checked without the engine.
    std::uint64_t session = 0;
    // Keeps the request's transfer object alive while the host may still call for it.
    std::shared_ptr<TransferResponder> responder;
};

// The contexts that the host may call with: each from the send call that hands it over until the completion call
// for it, or until the host refuses the request. A call's context is looked up here by address before anything
// reads it, so a stale or foreign pointer is never dereferenced. One table serves every engine of the process.
class HostRequestTable {
public:
    static HostRequestTable& instance();

    void insert(std::shared_ptr<HostRequestContext> context);
    // The context at `address` while it is in flight, otherwise null.
    std::shared_ptr<HostRequestContext> find(const void* address) const;
    // Takes the context at `address` out of flight; null when it was not in flight. The caller releases it,
    // outside the table's lock.
    std::shared_ptr<HostRequestContext> remove(const void* address);
    // Takes out every context whose engine is gone.
    std::vector<std::shared_ptr<HostRequestContext>> removeOrphans();
    // The contexts in flight now; they stay in flight.
    std::vector<std::shared_ptr<HostRequestContext>> inFlight() const;

private:
    mutable std::mutex mutex_;
    // An ordered map, which holds no memory while it is empty.
    std::map<const void*, std::shared_ptr<HostRequestContext>> contexts_;
};

}  // namespace corvane::transfer
