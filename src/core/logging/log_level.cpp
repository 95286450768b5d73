/*
 * Turns a level into its name by using its value as a table index, so 3 gives "warn" and 7 gives
 * "unknown".
 */
#include "core/logging/log_level.h"

#include <array>

namespace corvane {

std::string toString(LogLevel level) {
    static constexpr std::array<const char*, 7> kNames = {"off", "always", "error", "warn", "info", "debug", "trace"};
    const auto index = static_cast<int>(level);
    if (index < 0 || index >= static_cast<int>(kNames.size())) return "unknown";
    return kNames[static_cast<std::size_t>(index)];
}

}  // namespace corvane
