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

// Polls `count` until it has stayed the same for `quiet` or `deadline` has passed; true when it settled.
template <typename Count>
bool settles(Count&& count, std::chrono::milliseconds quiet, std::chrono::milliseconds deadline) {
    auto last = count();
    auto since = std::chrono::steady_clock::now();
    return waitUntil(
        [&] {
            const auto now = count();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since >= quiet;
        },
        deadline);
}

}  // namespace corvane::test
