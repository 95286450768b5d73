#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace corvane::http {

// "http_error": codes whose value is an HTTP status. The message of 0 is "None", that of a named client or
// server status its name ("NotFound"), and that of any other value "Unrecognized HTTP status code <value>".
class HttpErrorCategoryImpl final : public std::error_category {
public:
    constexpr HttpErrorCategoryImpl() noexcept = default;
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// The one instance, which exists from constant initialisation on and is never destroyed.
const std::error_category& httpErrorCategory() noexcept;

// The name of an HTTP status of any class ("Ok", "SwitchingProtocls", "NotFound"); empty for a status without
// a name.
std::string_view statusName(int status) noexcept;

bool isHttpError(const std::error_code& code) noexcept;    // http_error, 400 to 599
bool isForbidden(const std::error_code& code) noexcept;    // http_error, 403
bool isServerError(const std::error_code& code) noexcept;  // http_error, 500 and above

}  // namespace corvane::http
