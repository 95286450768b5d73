#pragma once

#include <memory>

#include "core/http/request.h"
#include "core/http/responder.h"
#include "core/transfer/request_context.h"

namespace corvane::transfer {

// Starts requests: makes the owner's context of a request, then runs it into a responder.
class Executor {
public:
    virtual ~Executor() = default;

    virtual std::shared_ptr<RequestContext> createContext(const http::Request& request) = 0;
    // Starts the request; the answer reaches `responder` on the host's threads. A request that fails at once
    // reaches it through `onError` before this returns.
    virtual void execute(const std::shared_ptr<RequestContext>& context, http::Responder* responder) = 0;
};

}  // namespace corvane::transfer
