#pragma once

#include <memory>

#include "core/transfer/executor.h"

namespace corvane::transfer {

class TransferEngine;

// Starts requests through one transfer engine. Owners make a short-lived executor for each request.
class ExecutorImpl final : public Executor {
public:
    explicit ExecutorImpl(std::shared_ptr<TransferEngine> engine);

    std::shared_ptr<RequestContext> createContext(const http::Request& request) override;
    // Lets through what the transfer's `perform` throws (corvane_error 7 when the host installed no send-request
    // callback); the context then stays open until the handle is cancelled or dropped.
    void execute(const std::shared_ptr<RequestContext>& context, http::Responder* responder) override;

private:
    std::shared_ptr<TransferEngine> engine_;
};

}  // namespace corvane::transfer
