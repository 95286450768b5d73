#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvane {

// A persistent first-in first-out queue of event payloads, as a pipeline uses it: push at the newest end,
// peek a batch at the oldest end, pop that batch once it has been delivered.
class Queue {
public:
    virtual ~Queue() = default;

    virtual void push(const std::string& payload) = 0;
    // Removes the first `n` events, those of the last peek.
    virtual void pop(std::size_t n) = 0;
    virtual std::vector<std::string> peek(std::size_t n) = 0;
    // May be called from any thread at any time.
    virtual std::size_t size() const = 0;
    virtual void clear() = 0;
};

}  // namespace corvane
