#pragma once

#include <cstdint>
#include <system_error>

#include "core/http/header_map.h"
#include "core/http/status.h"

namespace corvane::http {

// The sink of one request's answer. The transfer layer calls it on the host's threads, one operation at a time,
// in the order the host's reports are passed on; at most one of onCompletion and onError ends it, and nothing
// follows that.
class Responder {
public:
    virtual ~Responder() = default;

    virtual void onStatus(Status status) = 0;
    virtual void onHeaders(const HeaderMap& headers) = 0;
    virtual void onBodyChunk(std::uint64_t offset, const char* data, std::uint64_t size) = 0;
    virtual bool shouldContinue() = 0;
    // The host reported the transfer as done.
    virtual void onCompletion() = 0;
    // The transfer failed or was cancelled.
    virtual void onError(const std::error_code& code) = 0;
};

}  // namespace corvane::http
