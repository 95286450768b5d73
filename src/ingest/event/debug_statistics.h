#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "ingest/event/pipeline_kind.h"

// What happened to an instance's events and requests, counted by store, queue, item, action and reason, and
// reported to the ingest service in the instance's own meta events.
namespace corvane::debug {

enum class Item : int { event = 0, http = 1 };
enum class Action : int { saved = 0, rejected = 1, discarded = 2, sent = 3, request = 4 };
enum class Reason : int {
    success = 0,
    error = 1,
    validation = 2,
    optOut = 3,
    decryption = 4,
    filesize = 5,
    payloadsize = 6,
};

// The texts that the reports carry; "unknown" for a value outside the enumeration.
std::string toString(Item item);      // "event", "http"
std::string toString(Action action);  // "saved", "rejected", "discarded", "sent", "request"
std::string toString(Reason reason);  // "success", "error", "validation", "opt-out", "decryption", ...

// The reason recorded for a rejected submit or a failed direct post: validation for corvane_error 2 and 3,
// opt-out for 22, payloadsize for 15, error for anything else.
Reason reasonFromError(const std::error_code& error);

// Counts that only grow; additions past the largest value wrap. Safe to use from any thread.
class Statistics {
public:
    using ByReason = std::map<Reason, std::uint64_t>;
    using ByAction = std::map<Action, ByReason>;
    using ByItem = std::map<Item, ByAction>;
    using ByKind = std::map<PipelineKind, ByItem>;
    // Keyed by store name in byte order.
    using Counts = std::map<std::string, ByKind>;

    // `name` is the owner's own store; each queue of it starts with that many events saved.
    Statistics(std::string name, std::uint64_t meta, std::uint64_t authInvalid, std::uint64_t auth,
               std::uint64_t anonInvalid, std::uint64_t anon);
    explicit Statistics(std::string name);
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;

    void add(const std::string& storeName, PipelineKind kind, Item item, Action action, Reason reason,
             std::uint64_t count);

    Counts snapshot() const;

    const std::string& name() const { return name_; }

private:
    mutable std::mutex mutex_;
    Counts stats_;

    const std::string name_;
};

}  // namespace corvane::debug
