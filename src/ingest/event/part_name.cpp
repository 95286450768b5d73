#include "ingest/event/part_name.h"

#include <cctype>

#include "core/system/uuid.h"

namespace corvane {

namespace {

bool isGuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

}  // namespace

PartName PartName::generate() {
    return PartName(generateUUID());
}

std::optional<PartName> PartName::parse(std::string_view text) {
    if (!isGuidText(text)) return std::nullopt;
    return PartName(std::string(text));
}

}  // namespace corvane
