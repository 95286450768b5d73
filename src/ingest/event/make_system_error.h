#pragma once

#include <system_error>

#include "core/types/error.h"

namespace corvane {

// The exception of `code` with no message of its own: what() is the code's text.
inline std::system_error makeSystemError(CorvaneError code) {
    return std::system_error(make_error_code(code));
}

}  // namespace corvane
