#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// Where a peeked batch stands in its queue: the part that holds it, how many records had been taken off that
// part's front before its first one, and how many it has.
struct BatchPlace {
    std::string part;
    std::uint64_t first = 0;
    std::size_t count = 0;
};

// What a peek hands out: the events, oldest first, and their place.
struct PeekedBatch {
    std::vector<std::string> events;
    BatchPlace place;
};

// A persistent first-in first-out queue of event payloads, as a pipeline uses it: push at the newest end,
// peek a batch at the oldest end, pop that batch once it has been delivered.
class Queue {
public:
    virtual ~Queue() = default;

    virtual void push(const std::string& payload) = 0;
    // Removes the events of the batch at `place` when they are still the first of their part, and nothing
    // otherwise.
    virtual void pop(const BatchPlace& place) = 0;
    virtual PeekedBatch peek(std::size_t n) = 0;
    // May be called from any thread at any time.
    virtual std::size_t size() const = 0;
    virtual void clear() = 0;
};

}  // namespace corvane
