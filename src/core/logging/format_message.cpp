/*
 * Formats twice: once to measure, once into a string of that size.
 */
#include "core/logging/format_message.h"

#include <cstdio>

namespace corvane {

std::string formatMessage(const char* format, std::va_list args) {
    std::va_list measure;
    // Measuring uses up its list, so it gets a copy.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string message;
    if (length <= 0) return message;
    // One more for the closing NUL, cut off below: "abc" takes 4, then 3.
    message.resize(static_cast<std::size_t>(length) + 1);
    if (std::vsnprintf(message.data(), message.size(), format, args) < 0) return {};
    message.resize(static_cast<std::size_t>(length));
    return message;
}

}  // namespace corvane
