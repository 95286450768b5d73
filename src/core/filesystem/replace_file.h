#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "core/filesystem/path.h"

namespace corvane::platform {

// How a text file ends its lines on this platform.
extern const std::string_view kTextLineEnd;

// The text with each line feed written as a text file of this platform ends its lines.
std::string withTextLineEnds(std::string_view text);

// A number that no other process running now has.
std::uint64_t processId();

// False only when the platform tells that no process with the number `id` runs now.
bool processMayRun(std::uint64_t id);

// Renames the file `from` to `to` in one step, replacing a file `to`: whoever opens `to` finds the old file or the
// new one, never a mix, and the rename is on the device when this returns.
std::error_code replaceFile(const Path& from, const Path& to);

}  // namespace corvane::platform
