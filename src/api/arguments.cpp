#include "api/arguments.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "core/json/json_read_guard.h"
#include "core/types/error.h"
#include "ingest/instance/instance_folders.h"

namespace corvane {

bool isAcceptedText(std::string_view text, TextUse use) {
    if (!isUtf8(text)) return false;
    if (use == TextUse::content) return true;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // The C1 controls are the characters encoded as C2 80 to C2 9F; in UTF-8 a continuation byte follows C2.
        if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return false;
    }
    return true;
}

bool isConfigGuid(const char* text) {
    return !isNullOrEmpty(text) && isAcceptedText(text, TextUse::plain) && isPlainFolderName(text);
}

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
