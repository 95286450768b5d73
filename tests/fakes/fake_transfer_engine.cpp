#include "fakes/fake_transfer_engine.h"

#include <stdexcept>
#include <utility>

#include "core/http/status.h"
#include "core/types/error.h"
#include "support/wait.h"

namespace corvane::test {

std::vector<std::string> Post::events() const {
    const std::string text = gunzip(body);
    const std::string head = "{\"events\":[\n";
    const std::string tail = "\n]}";
    if (text.rfind(head, 0) != 0) throw std::runtime_error("not a batch body: " + text);
    std::vector<std::string> events;
    std::string rest = text.substr(head.size());
    if (rest == "]}") return events;
    if (rest.size() < tail.size() || rest.compare(rest.size() - tail.size(), tail.size(), tail) != 0) {
        throw std::runtime_error("not a batch body: " + text);
    }
    rest.resize(rest.size() - tail.size());
    for (std::size_t start = 0;;) {
        const std::size_t end = rest.find(",\n", start);
        events.push_back(rest.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return events;
}

void FakeHost::setScript(Script script) {
    const std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::error_code FakeHost::send(http::Method, std::string url, std::shared_ptr<transfer::TransferResponder> responder,
                               std::uint32_t* requestId) {
    Post post;
    post.url = std::move(url);
    responder->onAddHeaders(post.headers);
    std::uint64_t length = 0;
    responder->onRequestBodyContentLength(&length);
    post.body.resize(length);
    for (std::uint64_t offset = 0; offset < length;) {
        std::uint64_t written = 0;
        responder->onRequestBody(offset, post.body.data() + offset, &written, length - offset);
        if (written == 0) break;
        offset += written;
    }
    Script script;
    {
        const std::lock_guard lock(mutex_);
        post.id = ++nextId_;
        posts_.push_back(post);
        script = script_;
    }
    *requestId = post.id;
    const std::optional<Reply> reply = script ? script(post) : std::nullopt;
    if (reply) {
        deliver(*responder, *reply);
    } else {
        const std::lock_guard lock(mutex_);
        held_.emplace(post.id, std::move(responder));
    }
    return {};
}

std::error_code FakeHost::cancel(std::uint32_t requestId) {
    const std::lock_guard lock(mutex_);
    cancelled_.push_back(requestId);
    held_.erase(requestId);
    return {};
}

bool FakeHost::answer(std::uint32_t id, const Reply& reply) {
    std::shared_ptr<transfer::TransferResponder> responder;
    {
        const std::lock_guard lock(mutex_);
        const auto found = held_.find(id);
        if (found == held_.end()) return false;
        responder = std::move(found->second);
        held_.erase(found);
    }
    deliver(*responder, reply);
    return true;
}

void FakeHost::deliver(transfer::TransferResponder& responder, const Reply& reply) {
    if (reply.transferError == static_cast<int>(CorvaneHttpError::cancelled)) {
        responder.onCancellation();
        return;
    }
    if (reply.transferError != 0) {
        responder.onError(std::error_code(reply.transferError, corvaneHttpErrorCategory()), "transfer failed");
        return;
    }
    if (reply.status != 0) responder.onStatusLine("HTTP/1.1", static_cast<http::Status>(reply.status), "");
    responder.onResponseHeaders(reply.headers);
    if (!reply.body.empty()) responder.onResponseBody(0, reply.body.data(), reply.body.size());
    responder.onCompletion();
}

std::vector<Post> FakeHost::posts() const {
    const std::lock_guard lock(mutex_);
    return posts_;
}

std::vector<std::uint32_t> FakeHost::held() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> ids;
    for (const auto& entry : held_) ids.push_back(entry.first);
    return ids;
}

std::vector<std::uint32_t> FakeHost::cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

bool FakeHost::waitForPosts(std::size_t count) const {
    return waitUntil([&] { return posts().size() >= count; });
}

bool FakeHost::waitForHeld(std::size_t count) const {
    return waitUntil([&] { return held().size() >= count; });
}

}  // namespace corvane::test
