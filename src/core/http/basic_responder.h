#pragma once

#include <functional>

#include "core/http/responder.h"
#include "core/http/response.h"

namespace corvane::http {

// Collects the answer and hands it on unjudged: every completed transfer reaches `success`, whatever its status,
// and the owner decides what the status means.
class BasicResponder final : public Responder {
public:
    using Success = std::function<void(const Response&)>;
    using Failure = std::function<void(const std::error_code&)>;

    BasicResponder(Success success, Failure failure);

    void onStatus(Status status) override;
    void onHeaders(const HeaderMap& headers) override;
    void onBodyChunk(std::uint64_t offset, const char* data, std::uint64_t size) override;
    bool shouldContinue() override { return true; }
    void onCompletion() override;
    void onError(const std::error_code& code) override;

private:
    Success success_;
    Failure failure_;
    Response response_{0};
};

}  // namespace corvane::http
