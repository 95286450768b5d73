#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace corvane::bench {

// A host application that serves every request inside the library's send-request call: it pulls the headers
// and the body, answers 200 with an empty body and completes the request before the call returns. It keeps
// nothing of what it pulled unless asked to capture the next body, so that it adds neither time nor memory of
// its own to what the library is measured at. One host may be installed at a time, for the whole process.
class AnsweringHost {
public:
    // Installs the four callbacks.
    static AnsweringHost& install();

    // The requests completed so far.
    std::uint64_t completed() const;
    // Waits until `count` requests have been completed; false when `timeout` passed first.
    bool waitForCompleted(std::uint64_t count, std::chrono::milliseconds timeout) const;

    // Keeps the body of the next request, as it was sent (gzip-compressed).
    void captureNextBody();
    // That body; empty when none came within `timeout`.
    std::string capturedBody(std::chrono::milliseconds timeout);

private:
    AnsweringHost() = default;

    static std::uint64_t onNewSession();
    static void onDeleteSession(std::uint64_t session);
    static int onSendRequest(std::uint64_t session, std::uint32_t verb, const char* url, std::uint32_t mode,
                             void* context, std::uint32_t* requestId);
    static int onCancelRequest(std::uint64_t session, std::uint32_t requestId);

    void serve(std::uint64_t session, void* context);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t completed_ = 0;
    std::uint32_t nextId_ = 0;
    bool capturing_ = false;
    bool captured_ = false;
    std::string capture_;
};

}  // namespace corvane::bench
