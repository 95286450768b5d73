#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::sysinfo {

// A string value below `root`; empty when it cannot be read.
std::wstring readRegistryString(HKEY root, const std::wstring& subkey, const std::wstring& valueName);

// A 32-bit number value below `root`.
std::optional<std::uint32_t> readRegistryNumber(HKEY root, const std::wstring& subkey, const std::wstring& valueName);

}  // namespace corvane::sysinfo
