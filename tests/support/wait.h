#pragma once

#include <chrono>
#include <thread>

namespace corvane::test {

// Polls `condition` until it holds or `deadline` has passed; returns its last value.
template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace corvane::test
