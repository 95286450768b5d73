#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane::transfer {

class TransferEngineImpl;
class TransferResponder;

// One request handed to the host, which names it by the key that the table gave it.
struct HostRequestContext {
    std::weak_ptr<TransferEngineImpl> engine;
    // The host session of the engine, kept here so that a call can be checked without the engine.
    std::uint64_t session = 0;
    // Keeps the request's transfer object alive while the host may still call for it.
    std::shared_ptr<TransferResponder> responder;
};

// The contexts that the host may call with: each from the send call that hands it over until the completion call
// for it, or until the host refuses the request. The host receives a key in place of the context's address: a
// number that no other request of the process is ever given, so a late or second call for a request that has
// ended finds nothing, even when the next request's context takes the same memory. A key is looked up here
// before anything is read, so a stale or foreign value is never dereferenced. One table serves every engine of
// the process.
class HostRequestTable {
public:
    static HostRequestTable& instance();

    // Puts the context in flight and returns its key.
    void* insert(std::shared_ptr<HostRequestContext> context);
    // The context of `key` while it is in flight, otherwise null.
    std::shared_ptr<HostRequestContext> find(const void* key) const;
    // Takes the context of `key` out of flight; null when it was not in flight. The caller releases it, outside
    // the table's lock.
    std::shared_ptr<HostRequestContext> remove(const void* key);
    // Takes out every context whose engine is gone.
    std::vector<std::shared_ptr<HostRequestContext>> removeOrphans();
    // The contexts in flight now; they stay in flight.
    std::vector<std::shared_ptr<HostRequestContext>> inFlight() const;

private:
    // 64 bits: counting one key a nanosecond, they would last for centuries.
    static_assert(sizeof(std::uintptr_t) >= sizeof(std::uint64_t));

    mutable std::mutex mutex_;
    std::uint64_t lastKey_ = 0;
    // An ordered map, which holds no memory while it is empty.
    std::map<std::uintptr_t, std::shared_ptr<HostRequestContext>> contexts_;
};

}  // namespace corvane::transfer
