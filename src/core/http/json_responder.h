#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "core/http/http_error.h"
#include "core/http/responder.h"
#include "core/http/response.h"
#include "core/json/json_parser.h"
#include "core/logging/log.h"
#include "core/types/error.h"

namespace corvane::http {

// Judges the answer and reads a 2xx body into a fresh T through the parser P, a JsonParser made from a T*.
// A client or server status fails without reading the body; a status of neither kind (none, 1xx, 3xx, 600 and
// above) is logged and fails with `CorvaneHttpError::unknown`, so that the owner's retry takes over.
template <typename T, typename P>
class JsonResponder final : public Responder {
public:
    using Success = std::function<void(const T&, const Response&)>;
    using Failure = std::function<void(const std::error_code&, const Response&)>;

    JsonResponder(Success onSuccess, Failure onFailure)
        : onSuccess_(std::move(onSuccess)), onFailure_(std::move(onFailure)) {}

    void onStatus(Status status) override { response_.setStatus(static_cast<int>(status)); }
    void onHeaders(const HeaderMap& headers) override { response_.setHeaders(headers); }
    void onBodyChunk(std::uint64_t offset, const char* data, std::uint64_t size) override {
        response_.addBodyChunk(offset, data, size);
    }
    bool shouldContinue() override { return true; }

    void onCompletion() override {
        const int status = response_.status;
        if (status >= 400 && status <= 599) {
            fail({status, httpErrorCategory()});
        } else if (status >= 200 && status <= 299) {
            deliver();
        } else {
            CORVANE_SLOG(error, "HTTP status "
                                    << Status{status} << " was neither success nor failure. "
                                    << "We expect redirection to be handled transparently by the HTTP library");
            fail(CorvaneHttpError::unknown);
        }
    }

    void onError(const std::error_code& code) override { fail(code); }

private:
    static constexpr const char* kLogModule = "http";

    // The body goes to a record of its own, so a failed parse hands on nothing half-filled.
    void deliver() {
        T answer{};
        if (const std::error_code parsed = parseJSON(response_.body, std::make_shared<P>(&answer))) {
            fail(parsed);
        } else {
            onSuccess_(answer, response_);
        }
    }

    void fail(const std::error_code& code) {
        response_.setError(code);
        onFailure_(code, response_);
    }

    Response response_{0};
    Success onSuccess_;
    Failure onFailure_;
};

}  // namespace corvane::http
