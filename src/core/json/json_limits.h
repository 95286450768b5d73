#pragma once

#include <cstddef>

namespace corvane {

// The deepest nesting of objects and arrays that the library reads or writes; the root container is level 1.
// Text nested deeper is not accepted as JSON anywhere, so code that wraps an accepted document in further
// containers keeps the document that many levels below this limit.
inline constexpr std::size_t kMaxJsonDepth = 256;

}  // namespace corvane
