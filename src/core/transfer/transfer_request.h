#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "core/http/header_map.h"
#include "core/http/status.h"

namespace corvane::transfer {

// What a request's completion or error callback receives.
struct TransferResponse {
    std::uint32_t status = 0;  // 0 in a record made for an error
    std::string reason;
    std::string errorMessage;  // the host's message of an error completion
    // The body bytes not yet handed to a body callback: all of it when there is none.
    std::string body;
    http::HeaderMap headers;
    std::uint64_t bodyLength = 0;
    std::error_code error;
};

// One request as its owner drives it: install the callbacks, perform, and cancel at will. However the request
// ends, exactly one of the completion, error and cancel callbacks runs.
class TransferRequest {
public:
    using CompletionCallback = std::function<void(const TransferResponse&)>;
    using StatusCallback = std::function<void(std::string statusLine, http::Status status, std::string reason)>;
    using ErrorCallback = std::function<void(const TransferResponse&)>;
    using CancelCallback = std::function<void()>;
    using HeadersCallback = std::function<void(const http::HeaderMap&)>;
    using BodyCallback = std::function<void(std::uint64_t offset, const std::string& chunk)>;

    virtual ~TransferRequest() = default;

    virtual void cancel() = 0;
    // Hands the request to the host. False, with the reason in `error`, when the host did not take it; the
    // request is then still open and its owner ends it with `fail`.
    virtual bool perform(std::error_code& error) = 0;
    // Ends the request with `error` unless it has ended already.
    virtual void fail(const std::error_code& error) = 0;

    // The callbacks are installed before `perform` and not changed afterwards.
    virtual void setCompletionCallback(CompletionCallback callback) = 0;
    virtual void setStatusCallback(StatusCallback callback) = 0;
    virtual void setErrorCallback(ErrorCallback callback) = 0;
    virtual void setCancelCallback(CancelCallback callback) = 0;
    virtual void setHeadersCallback(HeadersCallback callback) = 0;
    virtual void setBodyCallback(BodyCallback callback) = 0;
};

}  // namespace corvane::transfer
