#include "api/arguments.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "core/types/error.h"

namespace corvane {

std::string pointerText(const void* pointer) {
    char text[2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(std::uintptr_t)),
                  reinterpret_cast<std::uintptr_t>(pointer));
    return text;
}

std::system_error invalidArgument() {
    return makeError(CorvaneError::invalid_argument);
}

}  // namespace corvane
