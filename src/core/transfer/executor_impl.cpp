#include "core/transfer/executor_impl.h"

#include <utility>

#include "core/logging/log.h"
#include "core/transfer/transfer_engine.h"
#include "core/transfer/transfer_impl.h"
#include "core/types/error.h"

namespace corvane::transfer {
namespace {

constexpr const char* kLogModule = "http";

// Ends the request for the owner however the final callback leaves.
class FinishOnExit {
public:
    explicit FinishOnExit(RequestContext& context) noexcept : context_(context) {}
    ~FinishOnExit() { context_.finish(); }
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;

private:
    RequestContext& context_;
};

// Runs `call` on the responder inside a window of the request; nothing at all once the context is gone.
template <typename Call>
void deliver(const std::weak_ptr<RequestContext>& weak, Call&& call) {
    const auto context = weak.lock();
    if (!context) return;
    const auto window = context->acquire();
    if (window) std::forward<Call>(call)();
}

// The same for a callback that ends the request: the owner's waiters wake even when the responder was skipped.
template <typename Call>
void deliverFinal(const std::weak_ptr<RequestContext>& weak, Call&& call) {
    const auto context = weak.lock();
    if (!context) return;
    const FinishOnExit finish(*context);
    const auto window = context->acquire();
    if (window) std::forward<Call>(call)();
}

bool executeRequestAsync(const std::shared_ptr<RequestContext>& context, http::Responder* responder) {
    TransferRequest& transfer = context->request();
    const std::weak_ptr<RequestContext> weak = context;
    transfer.setStatusCallback([weak, responder](const std::string&, http::Status status, const std::string&) {
        deliver(weak, [&] { responder->onStatus(status); });
    });
    transfer.setHeadersCallback(
        [weak, responder](const http::HeaderMap& headers) { deliver(weak, [&] { responder->onHeaders(headers); }); });
    transfer.setBodyCallback([weak, responder](std::uint64_t offset, const std::string& chunk) {
        deliver(weak, [&] { responder->onBodyChunk(offset, chunk.data(), chunk.size()); });
    });
    transfer.setCompletionCallback(
        [weak, responder](const TransferResponse&) { deliverFinal(weak, [&] { responder->onCompletion(); }); });
    transfer.setErrorCallback([weak, responder](const TransferResponse& record) {
        deliverFinal(weak, [&] { responder->onError(record.error); });
    });
    transfer.setCancelCallback(
        [weak, responder] { deliverFinal(weak, [&] { responder->onError(CorvaneHttpError::cancelled); }); });

    std::error_code error;
    if (transfer.perform(error)) return true;
    CORVANE_LOG(error, "Request failed synchronously!");
    // Through the once-only rule: a host that completed the request inside its send call and then refused it
    // has given its one result already.
    transfer.fail(error);
    context->finish();
    return false;
}

}  // namespace

ExecutorImpl::ExecutorImpl(std::shared_ptr<TransferEngine> engine) : engine_(std::move(engine)) {}

std::shared_ptr<RequestContext> ExecutorImpl::createContext(const http::Request& request) {
    CORVANE_SLOG(info, "Request: " << request.method << " " << request.url);
    return std::make_shared<RequestContext>(std::make_shared<TransferImpl>(request, engine_));
}

void ExecutorImpl::execute(const std::shared_ptr<RequestContext>& context, http::Responder* responder) {
    executeRequestAsync(std::shared_ptr<RequestContext>(context), responder);
}

}  // namespace corvane::transfer
