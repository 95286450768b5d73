#pragma once

#include <string>

namespace corvane {

// Conversions between the library's UTF-8 text and the platform's wide text: UTF-16 where wchar_t has
// 16 bits, one code point per unit where it has 32.

// Never fails. A surrogate pair becomes one four-byte sequence; a lone surrogate keeps its three-byte form,
// so that every name the platform hands out converts back to the same units; a unit that is no code point
// at all becomes U+FFFD.
std::string toUtf8(const std::wstring& text);

// Throws std::range_error("bad conversion") on malformed input: a byte that cannot begin a sequence, a
// wrong continuation byte, an overlong form, a value above U+10FFFF, or text that ends inside a sequence.
std::wstring toWide(const std::string& text);

}  // namespace corvane
