#pragma once

#include <string>

namespace corvane {

// How much a logger writes: a statement of level L is written by a logger whose level is L or higher.
// Loggers carry their level as int, so values outside the enumeration can occur.
enum class LogLevel : int { off = 0, always = 1, error = 2, warn = 3, info = 4, debug = 5, trace = 6 };

// "off", "always", "error", "warn", "info", "debug", "trace"; "unknown" for any other value.
std::string toString(LogLevel level);

}  // namespace corvane
