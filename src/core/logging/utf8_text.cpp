/*
 * Copies text while replacing what is not well-formed UTF-8, so the result is always valid. A
 * leading ASCII run is appended whole; from there each character is checked, then copied or
 * replaced.
 */
#include "core/logging/utf8_text.h"

#include <cstdint>

namespace corvane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Needs `at` before `end`, since the lead byte is read unchecked. `length` is set only when the
// result is `valid`. For E2 82 AC the point grows from 0x2 through 0x82 to 0x20AC.
Utf8Check checkUtf8Char(const unsigned char* at, const unsigned char* end, std::size_t& length) {
    const unsigned char lead = *at;
    if (lead < 0x80) {
        length = 1;
        return Utf8Check::valid;
    }
    std::size_t size = 0;
    std::uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        point = lead & 0x07u;
    } else {
        return Utf8Check::invalid;
    }
    if (static_cast<std::size_t>(end - at) < size) return Utf8Check::invalid;
    for (std::size_t i = 1; i < size; ++i) {
        if ((at[i] & 0xC0u) != 0x80u) return Utf8Check::invalid;
        point = point << 6 | (at[i] & 0x3Fu);
    }
    // Rejects overlong forms, such as E0 80 80, and points past the Unicode range: F4 90 80 80
    // gives 0x110000.
    if ((size == 3 && point < 0x800) || (size == 4 && (point < 0x10000 || point > 0x10FFFF))) {
        return Utf8Check::invalid;
    }
    if (point >= 0xD800 && point <= 0xDFFF) return Utf8Check::surrogate;
    length = size;
    return Utf8Check::valid;
}

void appendValidUtf8(std::string& out, std::string_view text) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    // Most texts are ASCII throughout and go in at once.
    const auto* at = begin + asciiPrefix(begin, text.size());
    out.append(text.data(), static_cast<std::size_t>(at - begin));
    while (at != end) {
        std::size_t length = 0;
        if (checkUtf8Char(at, end, length) == Utf8Check::valid) {
            out.append(reinterpret_cast<const char*>(at), length);
            at += length;
        } else {
            out.append(kReplacement);
            // Steps one byte, as `length` is unset here; the surrogate ED A0 80 therefore becomes
            // three replacements.
            ++at;
        }
    }
}

std::string validUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    appendValidUtf8(valid, text);
    return valid;
}

}  // namespace corvane
