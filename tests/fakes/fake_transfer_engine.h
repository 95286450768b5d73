#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/http/header_map.h"
#include "core/transfer/transfer_engine.h"
#include "core/transfer/transfer_responder.h"
#include "support/gunzip.h"

namespace corvane::test {

// One request as the host received it, with its body already pulled.
struct Post {
    std::uint32_t id = 0;
    std::string url;
    http::HeaderMap headers;
    std::string body;  // as sent: gzip

    // The events of the inflated {"events":[...]} body, each as its text.
    std::vector<std::string> events() const;
};

// What the host reports for a request: a status with headers and body, or a failed transfer.
struct Reply {
    int status = 200;
    http::HeaderMap headers;
    std::string body;
    // A corvane_http_error value that fails the transfer instead; 4 reports a cancellation.
    int transferError = 0;

    static Reply withStatus(int status, http::HeaderMap headers = {}) { return {status, std::move(headers), {}, 0}; }
    static Reply failure(int transferError) { return {0, {}, {}, transferError}; }
};

// A host's HTTP stack under the pipeline's transfer layer. Each post is answered by the script, inside the send
// call, or held until the test answers it from its own thread; cancelled posts are forgotten.
class FakeHost final : public transfer::TransferEngine {
public:
    // The reply to a post as it is sent; none holds it.
    using Script = std::function<std::optional<Reply>(const Post&)>;

    void setScript(Script script);

    std::error_code send(http::Method method, std::string url, std::shared_ptr<transfer::TransferResponder> responder,
                         std::uint32_t* requestId) override;
    std::error_code cancel(std::uint32_t requestId) override;
    void setOnline() override {}
    void setOffline() override {}
    void setErrorHandler(ErrorHandler) override {}

    // Answers the held post with that id; false when none is held under it.
    bool answer(std::uint32_t id, const Reply& reply);
    std::vector<Post> posts() const;
    std::vector<std::uint32_t> held() const;
    std::vector<std::uint32_t> cancelled() const;
    // Waits until at least `count` posts arrived; false after the deadline.
    bool waitForPosts(std::size_t count) const;
    bool waitForHeld(std::size_t count) const;

private:
    static void deliver(transfer::TransferResponder& responder, const Reply& reply);

    mutable std::mutex mutex_;
    Script script_;
    std::uint32_t nextId_ = 0;
    std::vector<Post> posts_;
    std::map<std::uint32_t, std::shared_ptr<transfer::TransferResponder>> held_;
    std::vector<std::uint32_t> cancelled_;
};

}  // namespace corvane::test
