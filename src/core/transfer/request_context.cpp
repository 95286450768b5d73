#include "core/transfer/request_context.h"

#include <utility>

#include "core/logging/log.h"

namespace corvane::transfer {
namespace {
constexpr const char* kLogModule = "http";
}

RequestContext::RequestContext(std::shared_ptr<TransferRequest> request) : request_(std::move(request)) {}

void RequestContext::cancel() {
    {
        const std::lock_guard lock(doneMutex_);
        if (done_) return;
    }
    request_->cancel();
    stop();
    finish();
}

void RequestContext::stop() {
    CORVANE_LOG_SCOPE(info, "stop request context");
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(callbackMutex_);
    stopping_ = true;
    callbackCondition_.wait(lock, [&] {
        const auto own = threadCallbacks_.find(self);
        return activeCallbacks_ <= (own == threadCallbacks_.end() ? 0 : own->second);
    });
}

void RequestContext::waitForCompletion() {
    CORVANE_LOG_SCOPE(info, "wait for response");
    std::unique_lock lock(doneMutex_);
    doneCondition_.wait(lock, [this] { return done_; });
}

void RequestContext::finish() {
    {
        const std::lock_guard lock(doneMutex_);
        done_ = true;
    }
    doneCondition_.notify_all();
}

RequestContext::Window RequestContext::acquire() {
    const std::lock_guard lock(callbackMutex_);
    if (stopping_) return Window(*this, false);
    ++activeCallbacks_;
    ++threadCallbacks_[std::this_thread::get_id()];
    return Window(*this, true);
}

RequestContext::Window::~Window() {
    if (entered_) context_.leave();
}

void RequestContext::leave() {
    std::unique_ptr<http::Responder> retired;
    {
        const std::lock_guard lock(callbackMutex_);
        --activeCallbacks_;
        const auto own = threadCallbacks_.find(std::this_thread::get_id());
        if (own != threadCallbacks_.end() && --own->second == 0) threadCallbacks_.erase(own);
        if (activeCallbacks_ == 0) retired = std::move(retired_);
    }
    callbackCondition_.notify_all();
    // A retired responder is destroyed here, once the operation that let it go has returned.
}

void RequestContext::retire(std::unique_ptr<http::Responder> responder) {
    std::unique_ptr<http::Responder> now;
    {
        const std::lock_guard lock(callbackMutex_);
        stopping_ = true;
        if (activeCallbacks_ == 0) {
            now = std::move(responder);
        } else {
            retired_ = std::move(responder);
        }
    }
    // Destroyed here, outside the lock, when no window was open.
}

}  // namespace corvane::transfer
