#pragma once

#include <string>

#include "core/http/header_map.h"
#include "core/http/method.h"

namespace corvane::http {

// One HTTP request as the service builders fill it and the transfer layer hands it to the host.
struct Request {
    std::string url;
    Method method = Method::GET;
    HeaderMap headers;
    // The body as bytes; empty for GET.
    std::string body;

    // Inserts the header, or replaces the value of the header of that name in any case.
    void setHeader(std::string name, std::string value);
};

}  // namespace corvane::http
