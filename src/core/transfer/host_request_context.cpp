#include "core/transfer/host_request_context.h"

#include <utility>

namespace corvane::transfer {

namespace {

// In static storage and never destroyed: the host may still call while the process exits, and once every request
// has ended an unload leaves nothing of it behind.
union TableStorage {
    TableStorage() : table() {}
    ~TableStorage() {}
    HostRequestTable table;
};

}  // namespace

HostRequestTable& HostRequestTable::instance() {
    static TableStorage storage;
    return storage.table;
}

void* HostRequestTable::insert(std::shared_ptr<HostRequestContext> context) {
    const std::lock_guard lock(mutex_);
    const std::uintptr_t key = ++lastKey_;
    contexts_.emplace(key, std::move(context));
    // A number that the host only passes back, never an address.
    return reinterpret_cast<void*>(key);  // NOLINT(performance-no-int-to-ptr)
}

std::shared_ptr<HostRequestContext> HostRequestTable::find(const void* key) const {
    const std::lock_guard lock(mutex_);
    const auto found = contexts_.find(reinterpret_cast<std::uintptr_t>(key));
    return found == contexts_.end() ? nullptr : found->second;
}

std::shared_ptr<HostRequestContext> HostRequestTable::remove(const void* key) {
    const std::lock_guard lock(mutex_);
    const auto found = contexts_.find(reinterpret_cast<std::uintptr_t>(key));
    if (found == contexts_.end()) return nullptr;
    auto context = std::move(found->second);
    contexts_.erase(found);
    return context;
}

std::vector<std::shared_ptr<HostRequestContext>> HostRequestTable::removeOrphans() {
    std::vector<std::shared_ptr<HostRequestContext>> orphans;
    const std::lock_guard lock(mutex_);
    for (auto entry = contexts_.begin(); entry != contexts_.end();) {
        if (entry->second->engine.expired()) {
            orphans.push_back(std::move(entry->second));
            entry = contexts_.erase(entry);
        } else {
            ++entry;
        }
    }
    return orphans;
}

std::vector<std::shared_ptr<HostRequestContext>> HostRequestTable::inFlight() const {
    std::vector<std::shared_ptr<HostRequestContext>> contexts;
    const std::lock_guard lock(mutex_);
    contexts.reserve(contexts_.size());
    for (const auto& [address, context] : contexts_) contexts.push_back(context);
    return contexts;
}

}  // namespace corvane::transfer
