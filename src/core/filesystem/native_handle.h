#pragma once

#include <cstdint>

namespace corvane {

// An operating-system handle held by shared code: a file descriptor, or a HANDLE's bits.
using NativeHandle = std::intptr_t;

// All ones: -1 as a descriptor, INVALID_HANDLE_VALUE as a HANDLE.
inline constexpr NativeHandle kInvalidHandle = -1;

}  // namespace corvane
