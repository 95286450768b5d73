#pragma once

namespace corvane {

// The file name of a source path: the text after the last '/', or, in a path without one, after the last '\';
// a path with neither is returned whole. Points into `path`; nothing is copied.
constexpr const char* fileBasename(const char* path) noexcept {
    const char* afterSlash = nullptr;
    const char* afterBackslash = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') afterSlash = p + 1;
        if (*p == '\\') afterBackslash = p + 1;
    }
    if (afterSlash != nullptr) return afterSlash;
    if (afterBackslash != nullptr) return afterBackslash;
    return path;
}

}  // namespace corvane
