#pragma once

#include <string>
#include <system_error>
#include <type_traits>

namespace corvane {

// The library's error codes. The values are also the results of the exported functions and the codes handed to
// the host's error callback, so they never change.
enum class CorvaneError : int {
    none = 0,
    unknown = 1,
    invalid_json = 2,
    invalid_event_format = 3,
    invalid_argument = 4,
    oru_unauthorized = 5,
    disk_full = 6,
    http_callback_not_set = 7,
    http_session_creation_failed = 8,
    http_session_request_failed = 9,
    lumo_file_not_found_or_not_readable = 10,
    lumo_file_empty = 11,
    lumo_file_invalid_format = 12,
    lumo_no_rule_matched = 13,
    ingest_instance_not_found = 14,
    event_too_big = 15,
    cache_lock_error = 16,
    timeout = 17,
    precondition_failed = 18,
    oru_error = 19,
    vosk_bad_request = 20,
    vosk_error = 21,
    opt_out = 22,
};

// The result codes of the host's HTTP transfers.
enum class CorvaneHttpError : int {
    none = 0,
    unknown = 1,
    invalid_input = 2,
    cancel_ignored = 3,
    cancelled = 4,
    retriable = 5,
    non_retriable = 6,
    offline = 7,
};

// "corvane_error": the message of a value is its name.
class CorvaneErrorCategoryImpl final : public std::error_category {
public:
    constexpr CorvaneErrorCategoryImpl() noexcept = default;
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// "corvane_http_error": the message of a value is its name.
class CorvaneHttpErrorCategoryImpl final : public std::error_category {
public:
    constexpr CorvaneHttpErrorCategoryImpl() noexcept = default;
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// The one instance of each category. Both exist before any constructor of the library runs and are never
// destroyed, so codes made while the process starts or exits stay valid.
const std::error_category& corvaneErrorCategory() noexcept;
const std::error_category& corvaneHttpErrorCategory() noexcept;

std::error_code make_error_code(CorvaneError value) noexcept;
std::error_code make_error_code(CorvaneHttpError value) noexcept;

// What an export returns for `code`: 0 for none, its value for a library error, 1 for an error of another category.
int exportResult(const std::error_code& code) noexcept;

// The exception that reports `code`, ready to be thrown: what() is "<message>: <code's text>", or the code's
// text alone when the message is empty.
std::system_error makeError(CorvaneError code, const std::string& message = {});

}  // namespace corvane

template <>
struct std::is_error_code_enum<corvane::CorvaneError> : std::true_type {};
template <>
struct std::is_error_code_enum<corvane::CorvaneHttpError> : std::true_type {};
