#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "core/http/method.h"

namespace corvane::transfer {

class TransferResponder;

// The bridge to the host's HTTP stack: one host HTTP session, through which every request of the process goes.
class TransferEngine {
public:
    using ErrorHandler = std::function<void(std::error_code error, const std::string& message)>;
    using Factory = std::function<std::shared_ptr<TransferEngine>(std::uint64_t session)>;

    virtual ~TransferEngine() = default;

    // Asks the host to send a request on behalf of `responder`, which the host's calls for it then reach. The
    // result is a corvane_http_error code, 0 when the host took the request; the host's id for it goes to
    // `requestId`. Throws corvane_error 7 when the host installed no send-request callback.
    virtual std::error_code send(http::Method method, std::string url, std::shared_ptr<TransferResponder> responder,
                                 std::uint32_t* requestId) = 0;
    // Asks the host to cancel a request it took; the host's answer as a corvane_http_error code. Throws
    // corvane_error 7 when the host installed no cancel-request callback.
    virtual std::error_code cancel(std::uint32_t requestId) = 0;

    // Switched off, the engine fails every request with `offline` before the host sees it. Switching off returns
    // once the sends already inside the host have returned.
    virtual void setOnline() = 0;
    virtual void setOffline() = 0;

    // Told of every request that the host refused or ended with an error.
    virtual void setErrorHandler(ErrorHandler handler) = 0;

    // Opens a host HTTP session and builds the engine over it (through the installed factory, if any). Throws
    // corvane_error 7 when the host installed no new-session callback and 8 when the host could not open one.
    static std::shared_ptr<TransferEngine> create();
};

// Replaces how `TransferEngine::create` builds an engine over a host session; an empty factory restores the
// default.
void setTransferEngineFactory(TransferEngine::Factory factory);

// Ends every request that the host holds, for whoever waits on it, as if the host had cancelled it; the host's
// later calls for those requests change nothing. The library's unload calls it, since it waits for no answer.
void abandonRequestsInFlight();

}  // namespace corvane::transfer
