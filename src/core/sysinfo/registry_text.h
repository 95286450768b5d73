#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace corvane::sysinfo {

// One query of a string value in the registry's two-step protocol. With a null buffer it stores the value's size
// in bytes in `bytes`; with a buffer of `bytes` bytes it fills the buffer and stores how many bytes it wrote.
// Returns whether the query succeeded.
using RegistryStringQuery = std::function<bool(wchar_t* buffer, std::uint32_t& bytes)>;

// Reads a string value through `query`: asks for its size, reads it into a buffer of that size and returns the
// text before its terminating NUL. Empty when either step fails, and for a value that holds no character.
std::wstring readRegistryString(const RegistryStringQuery& query);

}  // namespace corvane::sysinfo
