#pragma once

#include <cstdarg>
#include <string>

namespace corvane {

// The text of a printf-style message, formatted in full whatever its length; empty when the runtime rejects the
// format. `args` is left for the caller to end.
std::string formatMessage(const char* format, std::va_list args);

}  // namespace corvane
