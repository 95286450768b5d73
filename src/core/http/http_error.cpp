#include "core/http/http_error.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::http {
namespace {

// Sorted by status.
constexpr std::array<std::pair<int, std::string_view>, 51> kStatusNames = {{
    {0, "None"},
    {100, "Continue"},
    {101, "SwitchingProtocls"},
    {200, "Ok"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "NonAuthoritativeInformation"},
    {204, "NoContent"},
    {205, "ResetContent"},
    {206, "PartialContent"},
    {207, "MultiStatus"},
    {300, "MultipleChoices"},
    {301, "MovedPermanently"},
    {302, "Found"},
    {303, "SeeOther"},
    {304, "NotModified"},
    {305, "UseProxy"},
    {306, "SwitchProxy"},
    {307, "TemporaryRedirect"},
    {308, "PermanentRedirect"},
    {400, "BadRequest"},
    {401, "Unauthorized"},
    {402, "PaymentRequired"},
    {403, "Forbidden"},
    {404, "NotFound"},
    {405, "MethodNotAllowed"},
    {406, "NotAcceptable"},
    {407, "ProxyAuthenticationRequired"},
    {408, "RequestTimeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "LengthRequired"},
    {412, "PreconditionFailed"},
    {413, "PayloadTooLarge"},
    {414, "RequestURITooLong"},
    {415, "UnsupportedMediaType"},
    {416, "RequestRangeNotSatisfiable"},
    {417, "ExpectationFailed"},
    {418, "ImATeapot"},
    {428, "PreconditionRequired"},
    {429, "TooManyRequests"},
    {431, "RequestHeaderFieldsTooLarge"},
    {500, "InternalServerError"},
    {501, "NotImplemented"},
    {502, "BadGateway"},
    {503, "ServiceUnavailable"},
    {504, "GatewayTimeout"},
    {505, "HTTPVersionNotSupported"},
    {507, "InsufficientStorage"},
    {511, "NetworkAuthenticationRequired"},
    {522, "CloudFlareConnectionTimedOut"},
}};

union Immortal {
    constexpr Immortal() : category() {}
    ~Immortal() {}
    HttpErrorCategoryImpl category;
};
constinit Immortal category;

bool inCategory(const std::error_code& code) noexcept {
    return code.category() == category.category;
}

}  // namespace

const char* HttpErrorCategoryImpl::name() const noexcept {
    return "http_error";
}

std::string HttpErrorCategoryImpl::message(int value) const {
    // Only the status classes that are errors have their names here.
    if (value == 0 || (value >= 400 && value <= 599)) {
        const std::string_view name = statusName(value);
        if (!name.empty()) return std::string(name);
    }
    return "Unrecognized HTTP status code " + std::to_string(value);
}

const std::error_category& httpErrorCategory() noexcept {
    return category.category;
}

std::string_view statusName(int status) noexcept {
    const auto found = std::lower_bound(kStatusNames.begin(), kStatusNames.end(), status,
                                        [](const auto& entry, int value) { return entry.first < value; });
    return found != kStatusNames.end() && found->first == status ? found->second : std::string_view();
}

bool isHttpError(const std::error_code& code) noexcept {
    return inCategory(code) && code.value() >= 400 && code.value() <= 599;
}

bool isForbidden(const std::error_code& code) noexcept {
    return inCategory(code) && code.value() == 403;
}

bool isServerError(const std::error_code& code) noexcept {
    return inCategory(code) && code.value() >= 500;
}

}  // namespace corvane::http
