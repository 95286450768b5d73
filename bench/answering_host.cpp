/*
 * Answers the library's HTTP requests inside the process, without a network. install() registers
 * static callbacks; onSendRequest gives each request an id and passes it to serve(), which pulls
 * headers and body, reports a 200 and completes the request on the calling thread. serve() then
 * raises the completed count and wakes waitForCompleted() and capturedBody(). One mutex guards the
 * count, the id and the capture state, and it is not held during calls into the library.
 * captureNextBody() has to come before the request it is meant to catch.
 */
#include "answering_host.h"

#include <vector>

#include "corvane/corvane.h"

namespace corvane::bench {
namespace {

constexpr std::uint64_t kSession = 1;
// Enough slots for every request the library builds.
constexpr std::uint32_t kHeaderSlots = 16;
constexpr std::size_t kBodyPull = 64 * 1024;

}  // namespace

// Also serves as the accessor: each call returns the same host, built on first use, and registers
// the same callbacks again.
AnsweringHost& AnsweringHost::install() {
    static AnsweringHost host;
    corvane_http_setNewSessionCallback(&AnsweringHost::onNewSession);
    corvane_http_setDeleteSessionCallback(&AnsweringHost::onDeleteSession);
    corvane_http_setSendRequestCallback(&AnsweringHost::onSendRequest);
    corvane_http_setCancelRequestCallback(&AnsweringHost::onCancelRequest);
    return host;
}

std::uint64_t AnsweringHost::completed() const {
    const std::lock_guard lock(mutex_);
    return completed_;
}

// `count` is an absolute total, not an increment: with 40 completed, waiting for 20 more means
// passing 60. A total already reached returns at once.
bool AnsweringHost::waitForCompleted(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return completed_ >= count; });
}

void AnsweringHost::captureNextBody() {
    const std::lock_guard lock(mutex_);
    capturing_ = true;
    captured_ = false;
    capture_.clear();
}

std::string AnsweringHost::capturedBody(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return captured_; });
    capturing_ = false;
    return std::move(capture_);
}

std::uint64_t AnsweringHost::onNewSession() {
    return kSession;
}

void AnsweringHost::onDeleteSession(std::uint64_t) {}

int AnsweringHost::onSendRequest(std::uint64_t session, std::uint32_t, const char*, std::uint32_t, void* context,
                                 std::uint32_t* requestId) {
    AnsweringHost& host = install();
    {
        // The lock ends with this block because serve() takes the same non-recursive mutex.
        const std::lock_guard lock(host.mutex_);
        // Ids are never 0, and every request is over before the next id is handed out.
        if (++host.nextId_ == 0) host.nextId_ = 1;
        *requestId = host.nextId_;
    }
    host.serve(session, context);
    return CORVANE_HTTP_ERROR_NONE;
}

int AnsweringHost::onCancelRequest(std::uint64_t, std::uint32_t) {
    // Every request is complete before its send-request call returns, so none is left to cancel.
    return CORVANE_HTTP_ERROR_CANCEL_IGNORED;
}

void AnsweringHost::serve(std::uint64_t session, void* context) {
    thread_local std::vector<char> headers(std::size_t{kHeaderSlots} * CORVANE_HTTP_HEADER_SLOT_SIZE);
    thread_local std::vector<char> chunk(kBodyPull);
    std::uint32_t count = 0;
    corvane_http_onRequestHeaders(session, headers.data(), kHeaderSlots, &count, context);

    bool capture = false;
    {
        const std::lock_guard lock(mutex_);
        // Decided once, before the pull, so that a body is gathered from its first chunk or not at
        // all.
        capture = capturing_ && !captured_;
    }
    std::uint64_t length = 0;
    corvane_http_onRequestBodyLength(session, &length, context);
    std::string body;
    for (std::uint64_t offset = 0; offset < length;) {
        std::uint64_t written = 0;
        corvane_http_onRequestBody(session, offset, chunk.data(), &written, chunk.size(), context);
        // An empty pull leaves the offset where it is, so the loop would never end without this
        // exit.
        if (written == 0) break;
        if (capture) body.append(chunk.data(), static_cast<std::size_t>(written));
        offset += written;
    }

    corvane_http_onResponseStatus(session, "HTTP/1.1 200 OK", 200, "OK", context);
    // C++ has no arrays of length zero, hence one null element beside a count of 0.
    const char* noHeaders[] = {nullptr};
    corvane_http_onResponseHeaders(session, noHeaders, 0, context);
    corvane_http_onCompletion(session, CORVANE_HTTP_ERROR_NONE, nullptr, context);

    {
        const std::lock_guard lock(mutex_);
        // Counted only after the completion call, so a woken waiter knows that the library has
        // been told the outcome.
        ++completed_;
        if (capture) {
            capture_ = std::move(body);
            captured_ = true;
        }
    }
    changed_.notify_all();
}

}  // namespace corvane::bench
