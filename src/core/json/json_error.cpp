#include "core/json/json_error.h"

#include <array>
#include <cstddef>

namespace corvane {

namespace {

constexpr std::array<const char*, 19> kMessages = {
    "Success",
    "The document is empty.",
    "The document root must not follow by other values.",
    "Invalid value.",
    "Missing a name for object member.",
    "Missing a colon after a name of object member.",
    "Missing a comma or '}' after an object member.",
    "Missing a comma or ']' after an array element.",
    "Incorrect hex digit after \\u escape in string.",
    "The surrogate pair in string is invalid.",
    "Invalid escape character in string.",
    "Missing a closing quotation mark in string.",
    "Invalid encoding in string.",
    "Number too big to be stored in double.",
    "Miss fraction part in number.",
    "Miss exponent in number.",
    "Parsing was terminated.",
    "Unspecific syntax error.",
    "ExceptionThrown",
};

// Constant-initialised and never destroyed, so codes made during start-up or exit stay valid.
union CategoryHolder {
    constexpr CategoryHolder() : category() {}
    ~CategoryHolder() {}
    JsonErrorCategoryImpl category;
};
constinit CategoryHolder holder;

}  // namespace

const char* JsonErrorCategoryImpl::name() const noexcept {
    return "json_error";
}

std::string JsonErrorCategoryImpl::message(int value) const {
    if (value >= 0 && static_cast<std::size_t>(value) < kMessages.size()) return kMessages[value];
    return "Unrecognized JSON error code " + std::to_string(value);
}

const std::error_category& jsonErrorCategory() noexcept {
    return holder.category;
}

std::error_code make_error_code(JsonErrorCode code) noexcept {
    return {static_cast<int>(code), jsonErrorCategory()};
}

}  // namespace corvane
