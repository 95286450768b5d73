#pragma once

#include <chrono>
#include <cstdint>

namespace corvane {

// A count of milliseconds, as the configuration holds it, as a timer's delay. A count beyond the clock's range
// waits as long as the clock allows instead of turning negative and firing at once.
constexpr std::chrono::milliseconds toDelay(std::uint64_t milliseconds) noexcept {
    constexpr auto kLongest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
    return milliseconds > kLongest
               ? std::chrono::milliseconds::max()
               : std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

}  // namespace corvane
