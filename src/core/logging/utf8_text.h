#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace corvane {

// What the bytes at the start of a text are, as the standard has UTF-8.
enum class Utf8Check {
    valid,      // a character
    invalid,    // no character: a stray or missing continuation byte, an overlong form, beyond U+10FFFF
    surrogate,  // the encoded form of a surrogate, which is no character either
};

// Checks the character that begins [at, end), which is not empty; a valid one's length in bytes goes to `length`.
Utf8Check checkUtf8Char(const unsigned char* at, const unsigned char* end, std::size_t& length);

// The number of ASCII bytes at the start of [text, text + length), read eight at a time.
inline std::size_t asciiPrefix(const unsigned char* text, std::size_t length) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    std::size_t at = 0;
    for (std::uint64_t block = 0;
         length - at >= sizeof block && (std::memcpy(&block, text + at, sizeof block), (block & kHighBits) == 0);) {
        at += sizeof block;
    }
    while (at != length && text[at] < 0x80) ++at;
    return at;
}

// Appends `text` to `out` as valid UTF-8: each byte that begins no character becomes U+FFFD.
void appendValidUtf8(std::string& out, std::string_view text);

// `text` as valid UTF-8, as appendValidUtf8 writes it.
std::string validUtf8(std::string_view text);

}  // namespace corvane
