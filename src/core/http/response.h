#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "core/http/header_map.h"

namespace corvane::http {

// One HTTP answer as a responder collects it from the host's reports. `error` is the transfer's failure, or the
// status itself when that is a client or server error (400 to 599); it is value 0 otherwise.
struct Response {
    int status = 0;
    HeaderMap headers;
    std::string body;
    std::error_code error;

    explicit Response(int status = 0) : status(status) {}

    // Stores the status; a status from 400 to 599 also becomes the error, in the http_error category.
    void setStatus(int value);
    // Adds every header whose name is not yet present; a name already present keeps its value.
    void setHeaders(const HeaderMap& more);
    void setHeader(std::string name, std::string value);
    bool hasHeader(const std::string& name) const;
    // The value of the header, or an empty text when there is none.
    std::string getHeader(const std::string& name) const;

    // Places a chunk of the body at `offset`: appended at the end of what is there, inserted before the bytes
    // from `offset` on, or dropped with an error line when it would leave a gap.
    void addBodyChunk(std::uint64_t offset, const char* data, std::uint64_t size);
    void appendBody(const std::string& more);
    void setBody(std::string text);

    void setError(const std::error_code& code);

    // The "retry-after" header in seconds: 0 when absent, -1 when it does not start with a number that fits an
    // int (an HTTP-date among them).
    int getRetryAfter() const;
};

}  // namespace corvane::http
