#pragma once

#include <string>
#include <system_error>

namespace corvane {

// Results of a JSON parse. Values 1 to 17 are the reader's syntax errors.
enum class JsonErrorCode : int {
    success = 0,
    document_empty = 1,
    document_root_not_singular = 2,
    value_invalid = 3,
    object_miss_name = 4,
    object_miss_colon = 5,
    object_miss_comma_or_curly_bracket = 6,
    array_miss_comma_or_square_bracket = 7,
    string_unicode_escape_invalid_hex = 8,
    string_unicode_surrogate_invalid = 9,
    string_escape_invalid = 10,
    string_miss_quotation_mark = 11,
    string_invalid_encoding = 12,
    number_too_big = 13,
    number_miss_fraction = 14,
    number_miss_exponent = 15,
    termination = 16,
    unspecific_syntax_error = 17,
    exception_thrown = 18,
};

// The "json_error" category. Its one instance lives for the whole process.
class JsonErrorCategoryImpl final : public std::error_category {
public:
    constexpr JsonErrorCategoryImpl() noexcept = default;

    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const std::error_category& jsonErrorCategory() noexcept;

std::error_code make_error_code(JsonErrorCode code) noexcept;

}  // namespace corvane

template <>
struct std::is_error_code_enum<corvane::JsonErrorCode> : std::true_type {};
