#pragma once

#include <string>
#include <system_error>
#include <type_traits>

namespace corvane {

// The failures of a queue file ("fq_error"); the message of a value is its name.
enum class FQError : int {
    none = 0,
    file_open_failed = 1,     // the file can be neither opened nor created
    file_limit_exceeded = 2,  // growing the file would pass its maximum size: the queue is full
    file_corrupt = 3,         // a record or a header could not be read or written
};

class FQErrorCategoryImpl final : public std::error_category {
public:
    constexpr FQErrorCategoryImpl() noexcept = default;
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// The one instance, alive from constant initialisation to the end of the process.
const std::error_category& fqErrorCategory() noexcept;

std::error_code make_error_code(FQError value) noexcept;

// A queue file's failure: what() is the short text, ": " and the code's message. `cause` keeps the
// system's error that led to it, if any, so that a caller can tell a full disk from other failures.
class FQException : public std::system_error {
public:
    FQException(std::error_code code, const std::string& text, std::error_code cause = {})
        : std::system_error(code, text), cause_(cause) {}

    const std::error_code& cause() const noexcept { return cause_; }

private:
    std::error_code cause_;
};

}  // namespace corvane

template <>
struct std::is_error_code_enum<corvane::FQError> : std::true_type {};
