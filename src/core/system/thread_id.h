#pragma once

#include <cstdint>

namespace corvane {

// The operating system's identifier of the calling thread, as log lines show it.
std::uint64_t currentThreadId() noexcept;

}  // namespace corvane
