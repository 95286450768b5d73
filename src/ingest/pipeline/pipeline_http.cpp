#include "ingest/pipeline/pipeline_http.h"

#include <utility>

#include "core/http/basic_responder.h"
#include "core/http/status.h"
#include "core/logging/log.h"
#include "core/transfer/executor_impl.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "pipeline";

}  // namespace

std::shared_ptr<transfer::RequestHandle> startRequest(std::shared_ptr<transfer::TransferEngine> engine,
                                                      const http::Request& request, AnswerCallback onAnswer) {
    auto handle = std::make_shared<transfer::RequestHandle>(request);
    // A plain pointer (see RequestHandle): the handle lives as long as any of its callbacks runs elsewhere.
    transfer::RequestHandle* const held = handle.get();
    auto deliver = [held, onAnswer = std::move(onAnswer)](http::Response response) {
        onAnswer(*held, std::move(response));
    };
    handle->setResponder(
        std::make_unique<http::BasicResponder>([deliver](const http::Response& response) { deliver(response); },
                                               [deliver](const std::error_code& error) {
                                                   http::Response response(0);
                                                   response.setError(error);
                                                   deliver(std::move(response));
                                               }));
    transfer::ExecutorImpl executor(std::move(engine));
    auto context = executor.createContext(handle->request());
    handle->setContext(context);
    executor.execute(context, handle->responder());
    return handle;
}

void cancelRequest(std::shared_ptr<transfer::RequestHandle>& handle) {
    if (!handle) return;
    handle->cancel();
    handle.reset();
}

http::Response doPost(std::shared_ptr<transfer::TransferEngine> engine, const http::Request& request,
                      const std::string& name) {
    CORVANE_SLOG(trace, "Http request (sync): name=" << name);
    const auto handle = startRequest(
        std::move(engine), request,
        [](transfer::RequestHandle& held, http::Response response) { held.setResponse(std::move(response)); });
    return handle->get();
}

void logHTTPResponse(const http::Response& response, const std::string& name) {
    const std::string requestId = response.getHeader("x-request-id");
    const auto status = static_cast<http::Status>(response.status);
    if (!response.error) {
        CORVANE_SLOG(info, "Http response: name=" << name << " x-request-id=" << requestId << " status=" << status);
        return;
    }
    CORVANE_SLOG(error, "Http response: name=" << name << " x-request-id=" << requestId << " status=" << status
                                               << " error=" << response.error << " body=" << response.body);
}

}  // namespace corvane
