#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace corvane {

// A JSON number with the kind its text gives it: an integer written with a minus sign, one written without,
// or any other number.
using JsonNumber = std::variant<std::int64_t, std::uint64_t, double>;

// Converts the text of a number that the reader accepted. Integers in the 64-bit ranges keep their exact
// value; numbers with a fraction or an exponent, and integers beyond 64 bits, become the nearest double
// (zero of the same sign when they lie below the smallest one). Empty when the value is too large for a double.
std::optional<JsonNumber> readJsonNumber(std::string_view text);

}  // namespace corvane
