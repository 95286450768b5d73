#include "core/transfer/transfer_response_data.h"

#include <utility>

#include "core/logging/log.h"

namespace corvane::transfer {
namespace {
constexpr const char* kLogModule = "transfer";
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): try_emplace moves the chunk in, which the check misses
void TransferResponseData::push(std::uint64_t position, std::string chunk) {
    // An empty chunk places nothing, and kept it would shadow the real chunk at its position.
    if (chunk.empty()) return;
    if (!chunks_.try_emplace(position, std::move(chunk)).second) {
        CORVANE_SLOG(error, "Failed to add response data at position: " << position);
    }
}

std::string TransferResponseData::pop() {
    const auto next = chunks_.find(nextPosition_);
    if (next == chunks_.end()) return {};
    std::string chunk = std::move(next->second);
    chunks_.erase(next);
    nextPosition_ += chunk.size();
    return chunk;
}

std::string TransferResponseData::readAll() {
    std::string all;
    for (std::string chunk = pop(); !chunk.empty(); chunk = pop()) all += chunk;
    return all;
}

}  // namespace corvane::transfer
