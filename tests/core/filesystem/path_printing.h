#pragma once

#include <ostream>

#include "core/filesystem/path.h"

namespace corvane {

// Lets a failed expectation show a path as its text.
inline void PrintTo(const Path& path, std::ostream* out) {
    *out << '"' << path.toString() << '"';
}

}  // namespace corvane
