#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "core/transfer/host_request_context.h"
#include "core/transfer/transfer_engine.h"

namespace corvane::transfer {

// The one kind of TransferEngine: holds a host HTTP session for its whole life, hands each request to the host's
// send-request callback with a context, and routes the host's calls for the request back to its responder.
// Always owned by a shared_ptr, which the contexts refer to weakly; its destruction ends the host session.
class TransferEngineImpl final : public TransferEngine, public std::enable_shared_from_this<TransferEngineImpl> {
public:
    explicit TransferEngineImpl(std::uint64_t session);
    ~TransferEngineImpl() override;
    TransferEngineImpl(const TransferEngineImpl&) = delete;
    TransferEngineImpl& operator=(const TransferEngineImpl&) = delete;

    std::error_code send(http::Method method, std::string url, std::shared_ptr<TransferResponder> responder,
                         std::uint32_t* requestId) override;
    std::error_code cancel(std::uint32_t requestId) override;
    void setOnline() override;
    void setOffline() override;
    void setErrorHandler(ErrorHandler handler) override;

    // The host's calls for a request, made through the exported entry points with the host's arguments. A call
    // whose context is not a request in flight of the session named is logged and ignored; so is one that lacks
    // a buffer or out-pointer it needs. A null text reads as empty. Nothing is thrown.
    static void requestHeadersHandler(std::uint64_t session, char* buffer, std::uint32_t capacity, std::uint32_t* count,
                                      void* context) noexcept;
    static void requestBodyLengthHandler(std::uint64_t session, std::uint64_t* length, void* context) noexcept;
    static void requestBodyHandler(std::uint64_t session, std::uint64_t offset, void* buffer, std::uint64_t* written,
                                   std::uint64_t capacity, void* context) noexcept;
    static void responseStatusHandler(std::uint64_t session, const char* statusLine, std::uint32_t status,
                                      const char* reason, void* context) noexcept;
    static void responseHeadersHandler(std::uint64_t session, const char** headers, std::uint32_t count,
                                       void* context) noexcept;
    static void responseBodyHandler(std::uint64_t session, std::uint64_t offset, const char* data, std::uint64_t size,
                                    void* context) noexcept;
    static void completionHandler(std::uint64_t session, int code, const char* message, void* context) noexcept;

private:
    static std::shared_ptr<HostRequestContext> validateContext(std::uint64_t session, void* context);
    // Runs `call` with the context of a valid host call; what it throws is logged under `operation`.
    template <typename Call>
    static void withContext(const char* operation, std::uint64_t session, void* context, Call&& call) noexcept;

    void reportError(const std::error_code& error, const std::string& message);

    const std::uint64_t session_;
    std::mutex errorHandlerMutex_;
    ErrorHandler errorHandler_;
    std::atomic<bool> enabled_{true};
    std::atomic<std::uint32_t> activeSendCalls_{0};
};

}  // namespace corvane::transfer
