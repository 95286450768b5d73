#include "core/transfer/host_request_context.h"

#include <utility>

namespace corvane::transfer {

HostRequestTable& HostRequestTable::instance() {
    // Never destroyed: the host may still call while the process exits.
    static auto* table = new HostRequestTable;
    return *table;
}

void HostRequestTable::insert(std::shared_ptr<HostRequestContext> context) {
    const void* address = context.get();
    const std::lock_guard lock(mutex_);
    contexts_.insert_or_assign(address, std::move(context));
}

std::shared_ptr<HostRequestContext> HostRequestTable::find(const void* address) const {
    const std::lock_guard lock(mutex_);
    const auto found = contexts_.find(address);
    return found == contexts_.end() ? nullptr : found->second;
}

std::shared_ptr<HostRequestContext> HostRequestTable::remove(const void* address) {
    const std::lock_guard lock(mutex_);
    const auto found = contexts_.find(address);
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

}  // namespace corvane::transfer
