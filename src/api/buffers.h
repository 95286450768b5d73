#pragma once

#include <string>

namespace corvane {

// A text for the host: a heap copy of `text` with a terminating NUL, which the host gives back to
// corvane_release.
char* corvane_allocateString(const std::string& text);

// Frees a buffer of `corvane_allocateString`; null does nothing.
void releaseString(void* buffer) noexcept;

}  // namespace corvane
