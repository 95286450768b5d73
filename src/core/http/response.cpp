#include "core/http/response.h"

#include <string_view>
#include <utility>

#include "core/http/http_error.h"
#include "core/logging/log.h"
#include "core/utils/string_utils.h"

namespace corvane::http {
namespace {

constexpr const char* kLogModule = "http";

// The chunk as the log line shows it: its bytes up to the first NUL.
std::string_view printable(const char* data, std::uint64_t size) {
    if (data == nullptr) return {};
    const std::string_view chunk(data, size);
    return chunk.substr(0, chunk.find('\0'));
}

}  // namespace

void Response::setStatus(int value) {
    status = value;
    if (value >= 400 && value <= 599) error = {value, httpErrorCategory()};
}

void Response::setHeaders(const HeaderMap& more) {
    headers.insert(more.begin(), more.end());
}

void Response::setHeader(std::string name, std::string value) {
    headers.insert_or_assign(std::move(name), std::move(value));
}

bool Response::hasHeader(const std::string& name) const {
    return headers.contains(name);
}

std::string Response::getHeader(const std::string& name) const {
    const auto found = headers.find(name);
    return found != headers.end() ? found->second : std::string();
}

void Response::addBodyChunk(std::uint64_t offset, const char* data, std::uint64_t size) {
    const std::uint64_t length = body.size();
    if (offset > length) {
        CORVANE_SLOG(error, "Missing chunk of the response body. Asked to insert '"
                                << printable(data, size) << "' at offset " << offset
                                << ", but our body only has length " << length);
        return;
    }
    if (data == nullptr || size == 0) return;
    body.insert(static_cast<std::size_t>(offset), data, static_cast<std::size_t>(size));
}

void Response::appendBody(const std::string& more) {
    body += more;
}

void Response::setBody(std::string text) {
    body = std::move(text);
}

void Response::setError(const std::error_code& code) {
    error = code;
}

int Response::getRetryAfter() const {
    const auto found = headers.find("retry-after");
    return found != headers.end() ? corvane::stoi(found->second) : 0;
}

}  // namespace corvane::http
