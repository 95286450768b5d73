#include "core/filesystem/text_conversion.h"

#include <cstddef>
#include <stdexcept>
#include <type_traits>

namespace corvane {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kReplacement = 0xFFFD;

constexpr bool isHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool isLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point a wide unit stands for; wchar_t is signed on some platforms.
constexpr char32_t codeUnit(wchar_t unit) {
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(unit));
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendWide(std::wstring& out, char32_t c) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(c);
}

struct Sequence {
    std::size_t length;  // bytes, lead included; 0 when the byte begins no sequence
    char32_t payload;    // the lead byte's share of the value
    char32_t smallest;   // the least value that needs this length; anything below is an overlong form
};

// C0, C1 and F5 to FF begin only overlong forms or values above U+10FFFF, so they begin nothing here.
constexpr Sequence sequenceStartedBy(unsigned char lead) {
    if (lead < 0x80) return {1, lead, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, char32_t{lead} & 0x1F, 0x80};
    if (lead >= 0xE0 && lead <= 0xEF) return {3, char32_t{lead} & 0x0F, 0x800};
    if (lead >= 0xF0 && lead <= 0xF4) return {4, char32_t{lead} & 0x07, 0x10000};
    return {0, 0, 0};
}

[[noreturn]] void badConversion() {
    throw std::range_error("bad conversion");
}

}  // namespace

std::string toUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = codeUnit(text[i]);
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(codeUnit(text[i + 1]))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (codeUnit(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c > kMaxCodePoint) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::wstring toWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto [length, c, smallest] = sequenceStartedBy(static_cast<unsigned char>(text[i]));
        if (length == 0 || text.size() - i < length) badConversion();
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) badConversion();
            c = (c << 6) | (next & 0x3F);
        }
        if (c < smallest || c > kMaxCodePoint) badConversion();
        appendWide(out, c);
        i += length;
    }
    return out;
}

}  // namespace corvane
