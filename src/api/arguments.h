#pragma once

#include <string>
#include <system_error>

namespace corvane {

// How the exports' log lines show their arguments, and the checks they share. A refused argument is logged at
// error by the export itself, which then throws `invalidArgument()`.

// The text, or "(nullptr)".
inline const char* shown(const char* text) {
    return text != nullptr ? text : "(nullptr)";
}

inline bool isNullOrEmpty(const char* text) {
    return text == nullptr || *text == '\0';
}

// An address as 16 upper-case hexadecimal digits; a null handle shows as zeros.
std::string pointerText(const void* pointer);

std::system_error invalidArgument();

}  // namespace corvane
