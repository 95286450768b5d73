#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/corvane.h"

namespace corvane::test {

// The library as a host reaches it: its four HTTP callback setters and its seven entry points.
struct HostEntryPoints {
    int (*setNewSessionCallback)(corvane_http_NewSessionCallback);
    int (*setDeleteSessionCallback)(corvane_http_DeleteSessionCallback);
    int (*setSendRequestCallback)(corvane_http_SendRequestCallback);
    int (*setCancelRequestCallback)(corvane_http_CancelRequestCallback);
    int (*onRequestHeaders)(uint64_t session, char* buffer, uint32_t capacity, uint32_t* count, void* context);
    int (*onRequestBodyLength)(uint64_t session, uint64_t* length, void* context);
    int (*onRequestBody)(uint64_t session, uint64_t offset, void* buffer, uint64_t* written, uint64_t capacity,
                         void* context);
    int (*onResponseStatus)(uint64_t session, const char* statusLine, uint32_t status, const char* reason,
                            void* context);
    int (*onResponseHeaders)(uint64_t session, const char** headers, uint32_t count, void* context);
    int (*onResponseBody)(uint64_t session, uint64_t offset, const char* data, uint64_t size, void* context);
    int (*onCompletion)(uint64_t session, int code, const char* message, void* context);
};

// The exported functions of the built library.
HostEntryPoints libraryEntryPoints();

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Where the host serves a request, or ends one whose cancellation it accepted.
enum class Delivery {
    inCall,    // on the library's thread, before the send-request (or cancel-request) callback returns
    onThread,  // on a thread of the host's own
    held,      // not before the test releases it
};

// The answer that the host reports for a request.
struct HostAnswer {
    int status = 200;
    std::string reason = "OK";
    HeaderList headers;
    std::string body;
    // The body goes in chunks of this many bytes (0: in one chunk), in the order of the chunk indexes listed
    // (none: in position order).
    std::size_t chunkSize = 0;
    std::vector<std::size_t> chunkOrder;
    int completion = CORVANE_HTTP_ERROR_NONE;
    std::string message;
};

// How the host treats the requests sent while the script is in force.
struct HostScript {
    // Any other value refuses the request.
    int sendResult = CORVANE_HTTP_ERROR_NONE;
    // The id handed out; by default each request gets the next of 1, 2, 3 and so on.
    std::optional<std::uint32_t> requestId;
    // Where the host serves the request. Served in the call, a refused request is served before the refusal.
    Delivery delivery = Delivery::onThread;
    HostAnswer answer;
    // The answer to a cancellation. When it accepts (CORVANE_HTTP_ERROR_NONE) the host ends the request with
    // CORVANE_HTTP_ERROR_CANCELLED where `cancelDelivery` says, unless it has ended already.
    int cancelResult = CORVANE_HTTP_ERROR_NONE;
    Delivery cancelDelivery = Delivery::onThread;
    // How long a host thread waits before it serves the request (Delivery::onThread only): a slow service.
    std::chrono::milliseconds latency{0};
};

// Chooses the script of each request from its verb and URL; called on the library's sending thread, outside the
// host's locks.
using ScriptSource = std::function<HostScript(std::uint32_t verb, const std::string& url)>;

// What the host saw of one request.
struct HostRequest {
    std::uint32_t id = 0;
    std::uint32_t verb = 0;
    std::string url;
    std::uint32_t mode = 0;
    void* context = nullptr;
    bool refused = false;
    // As the host pulled them.
    HeaderList headers;
    std::string body;
    // The status the host reported, once it has.
    std::optional<int> status;
    int cancellations = 0;
    // The code the host ended the request with.
    std::optional<int> completion;
};

// A scriptable host application: installs its four callbacks on construction, serves each request the library
// sends as the current script says, and records what it saw. The calls for one request are made one at a time,
// and each request is ended exactly once, as a host must. One host may be live at a time.
class FakeHost {
public:
    static constexpr std::uint64_t kSession = 0x5e55;

    explicit FakeHost(HostEntryPoints library);
    // Waits for the host's threads, then removes its callbacks.
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    const HostEntryPoints& library() const noexcept { return library_; }

    // Applies to the requests sent from now on.
    void setScript(HostScript script);
    // While set, chooses the script of each request sent from now on in place of setScript's; empty clears it.
    void setScriptSource(ScriptSource source);
    // What the new-session callback returns: 0 fails it.
    void setSessionHandle(std::uint64_t session);

    int sessionsOpened() const;
    std::vector<std::uint64_t> sessionsDeleted() const;

    std::size_t requestCount() const;
    HostRequest request(std::size_t index) const;
    // Waits, with a deadline, until the library has sent `count` requests; false when it has not.
    bool waitForRequests(std::size_t count) const;
    // Waits, with a deadline, until the request has been ended; false when it has not.
    bool waitForCompletion(std::size_t index) const;

    // Serves a held request.
    void release(std::size_t index, Delivery where = Delivery::onThread);
    // Ends a request as it stands, with `code`.
    void complete(std::size_t index, int code, const std::string& message = {}, Delivery where = Delivery::inCall);

    // Waits until every thread of the host has finished.
    void join();

private:
    struct Call;

    static uint64_t onNewSession();
    static void onDeleteSession(uint64_t session);
    static int onSendRequest(uint64_t session, uint32_t verb, const char* url, uint32_t mode, void* context,
                             uint32_t* requestId);
    static int onCancelRequest(uint64_t session, uint32_t requestId);

    std::shared_ptr<Call> call(std::size_t index) const;
    void run(Delivery where, std::function<void()> work);
    void serve(Call& call);
    void end(Call& call, int code, const std::string& message);
    bool isEnded(const Call& call) const;

    const HostEntryPoints library_;

    mutable std::mutex mutex_;
    HostScript script_;
    ScriptSource scriptSource_;
    std::uint64_t sessionHandle_ = kSession;
    int sessionsOpened_ = 0;
    std::vector<std::uint64_t> sessionsDeleted_;
    std::uint32_t nextId_ = 1;
    std::vector<std::shared_ptr<Call>> calls_;

    // A thread of the host, and whether it has finished its work.
    struct HostThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex threadsMutex_;
    std::vector<HostThread> threads_;
};

}  // namespace corvane::test
