#include "core/http/basic_responder.h"

#include <utility>

namespace corvane::http {

BasicResponder::BasicResponder(Success success, Failure failure)
    : success_(std::move(success)), failure_(std::move(failure)) {}

void BasicResponder::onStatus(Status status) {
    response_.setStatus(static_cast<int>(status));
}

void BasicResponder::onHeaders(const HeaderMap& headers) {
    response_.setHeaders(headers);
}

void BasicResponder::onBodyChunk(std::uint64_t offset, const char* data, std::uint64_t size) {
    response_.addBodyChunk(offset, data, size);
}

void BasicResponder::onCompletion() {
    success_(response_);
}

void BasicResponder::onError(const std::error_code& code) {
    response_.setError(code);
    failure_(code);
}

}  // namespace corvane::http
