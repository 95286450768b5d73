#include "core/types/error.h"

#include <array>
#include <string_view>

namespace corvane {
namespace {

constexpr std::array<std::string_view, 23> kErrorNames = {
    "none",
    "unknown",
    "invalid_json",
    "invalid_event_format",
    "invalid_argument",
    "oru_unauthorized",
    "disk_full",
    "http_callback_not_set",
    "http_session_creation_failed",
    "http_session_request_failed",
    "lumo_file_not_found_or_not_readable",
    "lumo_file_empty",
    "lumo_file_invalid_format",
    "lumo_no_rule_matched",
    "ingest_instance_not_found",
    "event_too_big",
    "cache_lock_error",
    "timeout",
    "precondition_failed",
    "oru_error",
    "vosk_bad_request",
    "vosk_error",
    "opt_out",
};

constexpr std::array<std::string_view, 8> kHttpErrorNames = {
    "none", "unknown", "invalid_input", "cancel_ignored", "cancelled", "retriable", "non_retriable", "offline",
};

template <std::size_t N>
std::string nameOf(const std::array<std::string_view, N>& names, int value) {
    if (value >= 0 && static_cast<std::size_t>(value) < names.size()) {
        return std::string(names[static_cast<std::size_t>(value)]);
    }
    return "Unrecognized error code: " + std::to_string(value);
}

// Holds a category from constant initialisation on and never destroys it.
template <typename Category>
union Immortal {
    constexpr Immortal() : category() {}
    ~Immortal() {}
    Category category;
};

constinit Immortal<CorvaneErrorCategoryImpl> errorCategory;
constinit Immortal<CorvaneHttpErrorCategoryImpl> httpErrorCategory;

}  // namespace

const char* CorvaneErrorCategoryImpl::name() const noexcept {
    return "corvane_error";
}

std::string CorvaneErrorCategoryImpl::message(int value) const {
    return nameOf(kErrorNames, value);
}

const char* CorvaneHttpErrorCategoryImpl::name() const noexcept {
    return "corvane_http_error";
}

std::string CorvaneHttpErrorCategoryImpl::message(int value) const {
    return nameOf(kHttpErrorNames, value);
}

const std::error_category& corvaneErrorCategory() noexcept {
    return errorCategory.category;
}

const std::error_category& corvaneHttpErrorCategory() noexcept {
    return httpErrorCategory.category;
}

std::error_code make_error_code(CorvaneError value) noexcept {
    return {static_cast<int>(value), corvaneErrorCategory()};
}

std::error_code make_error_code(CorvaneHttpError value) noexcept {
    return {static_cast<int>(value), corvaneHttpErrorCategory()};
}

int exportResult(const std::error_code& code) noexcept {
    if (!code) return 0;
    return code.category() == corvaneErrorCategory() ? code.value() : 1;
}

std::system_error makeError(CorvaneError code, const std::string& message) {
    // The standard library would put ": " before the code's text even after an empty message.
    if (message.empty()) return std::system_error(make_error_code(code));
    return std::system_error(make_error_code(code), message);
}

}  // namespace corvane
