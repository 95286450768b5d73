#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/http/request.h"
#include "core/http/response.h"
#include "core/transfer/request_handle.h"
#include "core/transfer/transfer_engine.h"

namespace corvane {

// Receives the answer to a request on the thread that completes it: the host's response, or a response of status
// 0 that carries the transfer's error. Not called once the request's handle is gone.
using AnswerCallback = std::function<void(transfer::RequestHandle& handle, http::Response response)>;

// Starts `request` through `engine` and returns its handle; dropping or cancelling the handle abandons it. Throws
// what the transfer throws before the host takes the request (corvane_error 7 without a send-request callback).
std::shared_ptr<transfer::RequestHandle> startRequest(std::shared_ptr<transfer::TransferEngine> engine,
                                                      const http::Request& request, AnswerCallback onAnswer);

// Cancels and lets go of a request still in flight; nothing for an empty handle.
void cancelRequest(std::shared_ptr<transfer::RequestHandle>& handle);

// Sends `request` and blocks the calling thread until it has been answered, without a time limit.
http::Response doPost(std::shared_ptr<transfer::TransferEngine> engine, const http::Request& request,
                      const std::string& name);

// One line per answer: info without an error, error with the error and the body.
void logHTTPResponse(const http::Response& response, const std::string& name);

}  // namespace corvane
