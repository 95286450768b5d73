#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "core/http/header_map.h"
#include "core/http/status.h"

namespace corvane::transfer {

// One request as the host bridge sees it: the host's calls for the request arrive here, on the host's threads,
// one at a time.
class TransferResponder {
public:
    virtual ~TransferResponder() = default;

    // The three ways a request ends.
    virtual void onCompletion() = 0;
    virtual void onCancellation() = 0;
    virtual void onError(std::error_code error, std::string message) = 0;

    // The host pulls the request.
    virtual void onAddHeaders(http::HeaderMap& headers) = 0;
    virtual void onRequestBodyContentLength(std::uint64_t* length) = 0;
    virtual void onRequestBody(std::uint64_t offset, void* buffer, std::uint64_t* written, std::uint64_t capacity) = 0;

    // The host reports the answer.
    virtual void onStatusLine(std::string statusLine, http::Status status, std::string reason) = 0;
    virtual void onResponseHeaders(const http::HeaderMap& headers) = 0;
    virtual void onResponseBody(std::uint64_t offset, const char* data, std::uint64_t size) = 0;
};

}  // namespace corvane::transfer
