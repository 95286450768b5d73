#include "core/transfer/request_handle.h"

#include <utility>

namespace corvane::transfer {

RequestHandle::RequestHandle(http::Request request) : request_(std::move(request)) {}

RequestHandle::~RequestHandle() {
    if (!context_) return;
    context_->cancel();
    // A responder whose operation is dropping this handle outlives that operation.
    context_->retire(std::move(responder_));
}

void RequestHandle::setResponder(std::unique_ptr<http::Responder> responder) {
    responder_ = std::move(responder);
}

void RequestHandle::setContext(std::shared_ptr<RequestContext> context) {
    context_ = std::move(context);
}

void RequestHandle::cancel() {
    if (context_) context_->cancel();
}

http::Response RequestHandle::get() {
    if (context_) context_->waitForCompletion();
    return response();
}

void RequestHandle::setResponse(http::Response response) {
    const std::lock_guard lock(responseMutex_);
    response_ = std::move(response);
}

http::Response RequestHandle::response() const {
    const std::lock_guard lock(responseMutex_);
    return response_;
}

}  // namespace corvane::transfer
