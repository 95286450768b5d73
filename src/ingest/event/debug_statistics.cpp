#include "ingest/event/debug_statistics.h"

#include <array>
#include <utility>

#include "core/types/error.h"

namespace corvane::debug {

std::string toString(Item item) {
    switch (item) {
        case Item::event:
            return "event";
        case Item::http:
            return "http";
    }
    return "unknown";
}

std::string toString(Action action) {
    switch (action) {
        case Action::saved:
            return "saved";
        case Action::rejected:
            return "rejected";
        case Action::discarded:
            return "discarded";
        case Action::sent:
            return "sent";
        case Action::request:
            return "request";
    }
    return "unknown";
}

std::string toString(Reason reason) {
    switch (reason) {
        case Reason::success:
            return "success";
        case Reason::error:
            return "error";
        case Reason::validation:
            return "validation";
        case Reason::optOut:
            return "opt-out";
        case Reason::decryption:
            return "decryption";
        case Reason::filesize:
            return "filesize";
        case Reason::payloadsize:
            return "payloadsize";
    }
    return "unknown";
}

Reason reasonFromError(const std::error_code& error) {
    if (error.category() != corvaneErrorCategory()) return Reason::error;
    switch (static_cast<CorvaneError>(error.value())) {
        case CorvaneError::invalid_json:
        case CorvaneError::invalid_event_format:
            return Reason::validation;
        case CorvaneError::opt_out:
            return Reason::optOut;
        case CorvaneError::event_too_big:
            return Reason::payloadsize;
        default:
            return Reason::error;
    }
}

Statistics::Statistics(std::string name, std::uint64_t meta, std::uint64_t authInvalid, std::uint64_t auth,
                       std::uint64_t anonInvalid, std::uint64_t anon)
    : name_(std::move(name)) {
    const std::array<std::pair<PipelineKind, std::uint64_t>, 5> saved = {{
        {PipelineKind::meta, meta},
        {PipelineKind::auth_invalid, authInvalid},
        {PipelineKind::auth, auth},
        {PipelineKind::anon_invalid, anonInvalid},
        {PipelineKind::anon, anon},
    }};
    ByKind& own = stats_[name_];
    for (const auto& [kind, count] : saved) own[kind][Item::event][Action::saved][Reason::success] = count;
}

Statistics::Statistics(std::string name) : Statistics(std::move(name), 0, 0, 0, 0, 0) {}

void Statistics::add(const std::string& storeName, PipelineKind kind, Item item, Action action, Reason reason,
                     std::uint64_t count) {
    std::lock_guard lock(mutex_);
    stats_[storeName][kind][item][action][reason] += count;
}

Statistics::Counts Statistics::snapshot() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

}  // namespace corvane::debug
