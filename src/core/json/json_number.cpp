#include "core/json/json_number.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace corvane {

namespace {

template <typename Value>
std::optional<Value> convert(std::string_view text, std::errc& error) {
    Value value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    error = ec;
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// For a number out of the range of a double: whether it lies above the largest double rather than below
// the smallest one, that is whether the decimal exponent of its first significant digit is positive.
bool isAboveRange(std::string_view text) {
    const auto exponentAt = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, exponentAt);
    if (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
    const auto first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) return false;
    const auto integerDigits = static_cast<long long>(std::min(mantissa.find('.'), mantissa.size()));
    const auto position = static_cast<long long>(first);
    long long magnitude = position < integerDigits ? integerDigits - position - 1 : integerDigits - position;

    if (exponentAt != std::string_view::npos) {
        std::string_view digits = text.substr(exponentAt + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        // Saturates far beyond any exponent that matters, and far below an overflow of the sum.
        constexpr long long kSaturated = 1'000'000'000'000'000;
        long long exponent = 0;
        for (const char digit : digits) exponent = std::min(exponent * 10 + (digit - '0'), kSaturated);
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0;
}

}  // namespace

std::optional<JsonNumber> readJsonNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::errc error{};
    if (text.find_first_of(".eE") == std::string_view::npos) {
        if (text.front() == '-') {
            if (const auto value = convert<std::int64_t>(text, error)) return *value;
        } else if (const auto value = convert<std::uint64_t>(text, error)) {
            return *value;
        }
    }
    if (const auto value = convert<double>(text, error)) return *value;
    if (error != std::errc::result_out_of_range || isAboveRange(text)) return std::nullopt;
    return text.front() == '-' ? -0.0 : 0.0;
}

}  // namespace corvane
