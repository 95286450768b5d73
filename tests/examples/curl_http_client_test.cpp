// The example host's HTTP layer, driven as the library drives it: through the four callbacks it installs and
// the seven entry points it calls, which this test provides in place of the library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/corvane.h"
#include "curl_http_client.h"
#include "stand_in_service.h"

using namespace std::chrono_literals;
using example::CurlHttpClient;
using example::StandInService;

namespace {

// One request as the library holds it: what the host pulls, and what the host reports back.
struct FakeRequest {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t status = 0;
    std::map<std::string, std::string> responseHeaders;
    std::string responseBody;
    std::optional<int> completion;
    int completions = 0;

    std::optional<int> awaitCompletion(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [&] { return completion.has_value(); });
        return completion;
    }
};

FakeRequest& requestOf(void* context) {
    return *static_cast<FakeRequest*>(context);
}

struct InstalledCallbacks {
    corvane_http_NewSessionCallback newSession = nullptr;
    corvane_http_DeleteSessionCallback deleteSession = nullptr;
    corvane_http_SendRequestCallback sendRequest = nullptr;
    corvane_http_CancelRequestCallback cancelRequest = nullptr;
} installed;

}  // namespace

// The library's side of the exchange.
extern "C" {

int corvane_http_setNewSessionCallback(corvane_http_NewSessionCallback callback) {
    installed.newSession = callback;
    return 0;
}
int corvane_http_setDeleteSessionCallback(corvane_http_DeleteSessionCallback callback) {
    installed.deleteSession = callback;
    return 0;
}
int corvane_http_setSendRequestCallback(corvane_http_SendRequestCallback callback) {
    installed.sendRequest = callback;
    return 0;
}
int corvane_http_setCancelRequestCallback(corvane_http_CancelRequestCallback callback) {
    installed.cancelRequest = callback;
    return 0;
}

int corvane_http_onRequestHeaders(uint64_t, char* buffer, uint32_t capacity, uint32_t* count, void* context) {
    const auto& headers = requestOf(context).headers;
    *count = 0;
    if (headers.size() > capacity) return 0;
    for (const auto& [name, value] : headers) {
        char* slot = buffer + std::size_t{*count} * CORVANE_HTTP_HEADER_SLOT_SIZE;
        std::memcpy(slot, name.c_str(), name.size() + 1);
        std::memcpy(slot + CORVANE_HTTP_HEADER_VALUE_OFFSET, value.c_str(), value.size() + 1);
        ++*count;
    }
    return 0;
}
int corvane_http_onRequestBodyLength(uint64_t, uint64_t* length, void* context) {
    *length = requestOf(context).body.size();
    return 0;
}
int corvane_http_onRequestBody(uint64_t, uint64_t offset, void* buffer, uint64_t* written, uint64_t capacity,
                               void* context) {
    const std::string& body = requestOf(context).body;
    *written = offset < body.size() ? std::min<uint64_t>(body.size() - offset, capacity) : 0;
    if (*written) std::memcpy(buffer, body.data() + offset, *written);
    return 0;
}
int corvane_http_onResponseStatus(uint64_t, const char*, uint32_t status, const char*, void* context) {
    auto& request = requestOf(context);
    std::lock_guard lock(request.mutex);
    request.status = status;
    return 0;
}
int corvane_http_onResponseHeaders(uint64_t, const char** headers, uint32_t count, void* context) {
    auto& request = requestOf(context);
    std::lock_guard lock(request.mutex);
    for (uint32_t i = 0; i < count; ++i) request.responseHeaders.emplace(headers[2 * i], headers[2 * i + 1]);
    return 0;
}
int corvane_http_onResponseBody(uint64_t, uint64_t offset, const char* data, uint64_t size, void* context) {
    auto& request = requestOf(context);
    std::lock_guard lock(request.mutex);
    EXPECT_EQ(offset, request.responseBody.size());
    request.responseBody.append(data, size);
    return 0;
}
int corvane_http_onCompletion(uint64_t, int code, const char*, void* context) {
    auto& request = requestOf(context);
    // Notified under the lock: the waiting test may destroy the request as soon as it sees the completion.
    std::lock_guard lock(request.mutex);
    if (!request.completion) request.completion = code;
    ++request.completions;
    request.changed.notify_all();
    return 0;
}

}  // extern "C"

namespace {

// A port that accepts connections into its backlog and never answers.
class SilentListener {
public:
    SilentListener() {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(socket_, 16), 0);
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(socket_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ingest"; }
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

CurlHttpClient::Settings settings(std::chrono::milliseconds requestTimeout, std::string origin = {}) {
    CurlHttpClient::Settings settings;
    settings.connectTimeout = 2s;
    settings.requestTimeout = requestTimeout;
    settings.originOverride = std::move(origin);
    return settings;
}

// Sends through the installed callback as the library does; the id is the host's.
std::uint32_t send(std::uint64_t session, std::uint32_t verb, const std::string& url, FakeRequest& request) {
    std::uint32_t id = 0;
    EXPECT_EQ(installed.sendRequest(session, verb, url.c_str(), 2, &request, &id), CORVANE_HTTP_ERROR_NONE);
    EXPECT_NE(id, 0u);
    return id;
}

TEST(CurlHttpClient, ServesConcurrentRequestsAndPassesEveryAnswerOn) {
    StandInService service("key", 1, nullptr);
    CurlHttpClient client(settings(10s, service.origin()));
    const std::uint64_t session = installed.newSession();
    ASSERT_NE(session, 0u);

    // Three posts at once, and requests the service refuses; the origin is replaced, the path kept.
    const struct {
        std::uint32_t verb;
        const char* key;
        std::string body;
    } cases[] = {
        {CORVANE_HTTP_VERB_POST, "key", R"({"events":[{"n":1}]})"},
        {CORVANE_HTTP_VERB_POST, "key", R"({"events":[{"n":2}]})"},
        {CORVANE_HTTP_VERB_POST, "key", R"({"events":[{"n":3}]})"},
        {CORVANE_HTTP_VERB_POST, "", R"({"events":[]})"},
        {CORVANE_HTTP_VERB_GET, "key", ""},
    };
    std::vector<std::unique_ptr<FakeRequest>> requests;
    for (const auto& c : cases) {
        auto request = std::make_unique<FakeRequest>();
        request->headers = {{"content-type", "application/json"}, {"x-api-key", c.key}};
        request->body = c.body;
        send(session, c.verb, "https://ingest.example/ingest", *request);
        requests.push_back(std::move(request));
    }

    std::map<std::uint32_t, int> statuses;
    for (auto& request : requests) {
        ASSERT_EQ(request->awaitCompletion(10s), CORVANE_HTTP_ERROR_NONE);
        std::lock_guard lock(request->mutex);
        ++statuses[request->status];
        if (request->status == 503) {
            EXPECT_EQ(request->responseHeaders["Retry-After"], "1");
        }
        if (request->status == 200) {
            EXPECT_EQ(request->responseBody, R"({"accepted":1})");
        }
    }
    EXPECT_EQ(statuses, (std::map<std::uint32_t, int>{{200, 2}, {401, 1}, {405, 1}, {503, 1}}));
}

TEST(CurlHttpClient, EndsFailedExchangesWithTheirKindOfError) {
    const SilentListener silent;
    const int closedPort = SilentListener().port();
    const struct {
        std::string url;
        int result;
    } cases[] = {
        {silent.url(), CORVANE_HTTP_ERROR_RETRIABLE},  // runs out of time
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/ingest", CORVANE_HTTP_ERROR_RETRIABLE},
        {"ftp://127.0.0.1/ingest", CORVANE_HTTP_ERROR_NON_RETRIABLE},
    };
    CurlHttpClient client(settings(300ms));
    const std::uint64_t session = installed.newSession();
    for (const auto& c : cases) {
        FakeRequest request;
        send(session, CORVANE_HTTP_VERB_GET, c.url, request);
        EXPECT_EQ(request.awaitCompletion(10s), c.result) << c.url;
        EXPECT_EQ(request.status, 0u) << c.url;
    }
}

TEST(CurlHttpClient, CancelsARunningRequestWithItsOneCompletion) {
    const SilentListener silent;
    FakeRequest request;
    {
        CurlHttpClient client(settings(60s));
        const std::uint64_t session = installed.newSession();
        const std::uint32_t id = send(session, CORVANE_HTTP_VERB_GET, silent.url(), request);

        EXPECT_EQ(installed.cancelRequest(session, id), CORVANE_HTTP_ERROR_NONE);
        EXPECT_EQ(request.awaitCompletion(5s), CORVANE_HTTP_ERROR_CANCELLED);
        // Once ended, the request is no longer the host's to cancel.
        EXPECT_EQ(installed.cancelRequest(session, id), CORVANE_HTTP_ERROR_CANCEL_IGNORED);
    }
    // The client's thread has ended: no second completion can follow.
    EXPECT_EQ(request.completions, 1);
}

TEST(CurlHttpClient, EndsItsRequestsWhenDestroyedButNoneOfAClosedSession) {
    const SilentListener silent;
    FakeRequest open;
    FakeRequest closed;
    {
        CurlHttpClient client(settings(60s));
        const std::uint64_t kept = installed.newSession();
        const std::uint64_t ended = installed.newSession();
        send(kept, CORVANE_HTTP_VERB_GET, silent.url(), open);
        send(ended, CORVANE_HTTP_VERB_GET, silent.url(), closed);
        installed.deleteSession(ended);
    }
    EXPECT_EQ(open.awaitCompletion(0ms), CORVANE_HTTP_ERROR_CANCELLED);
    EXPECT_EQ(closed.completions, 0);
    EXPECT_EQ(installed.sendRequest, nullptr);
    EXPECT_EQ(installed.newSession, nullptr);
}

}  // namespace
