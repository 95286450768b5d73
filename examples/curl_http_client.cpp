#include "curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/corvane.h"

namespace example {
namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// How many request headers one pull can take; the library's requests carry a handful.
constexpr std::uint32_t kHeaderSlots = 32;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// "https://host:443/ingest?x=1" with origin "http://127.0.0.1:8080" gives "http://127.0.0.1:8080/ingest?x=1".
std::string withOrigin(const std::string& url, const std::string& origin) {
    if (origin.empty()) return url;
    const auto scheme = url.find("://");
    const auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return origin + (path == std::string::npos ? "/" : url.substr(path));
}

// Failures of the exchange itself (no answer, or half of one) are worth retrying; a request that curl cannot
// even attempt is not.
int resultOf(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return CORVANE_HTTP_ERROR_NONE;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return CORVANE_HTTP_ERROR_RETRIABLE;
        default:
            return CORVANE_HTTP_ERROR_NON_RETRIABLE;
    }
}

}  // namespace

class CurlHttpClient::Loop {
    // One request of the library, from its send-request call to its one completion call.
    struct Transfer {
        Loop* loop = nullptr;
        std::uint64_t session = 0;
        std::uint32_t id = 0;
        std::uint32_t verb = 0;
        std::string url;
        void* context = nullptr;

        std::unique_ptr<CURL, EasyCleanup> easy;
        std::unique_ptr<curl_slist, ListFree> headers;
        std::uint64_t bodyLength = 0;
        std::uint64_t bodyOffset = 0;

        // The answer of the last header block curl has seen (a redirect or an interim answer starts a new one),
        // handed to the library before the first byte of the body or at the end.
        std::string statusLine;
        std::string reason;
        std::vector<std::string> responseHeaders;  // name, value, name, value, ...
        bool answerReported = false;
        std::uint64_t responseOffset = 0;

        char errorText[CURL_ERROR_SIZE] = {};
    };

public:
    explicit Loop(Settings settings) : settings_(std::move(settings)), multi_(curl_multi_init()) {
        if (!multi_) throw std::runtime_error("curl_multi_init failed");
        thread_ = std::thread([this] { run(); });
        loopThread_ = thread_.get_id();
    }
    ~Loop() { shutdown(); }

    // Refuses new requests, ends the running ones as cancelled and waits for the thread.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            accepting_ = false;
            stopping_ = true;
        }
        curl_multi_wakeup(multi_.get());
        if (thread_.joinable()) thread_.join();
    }

    std::uint64_t openSession() {
        std::lock_guard lock(sessionsMutex_);
        const std::uint64_t session = nextSession_++;
        openSessions_.insert(session);
        return session;
    }

    // After this returns the library's contexts of that session are never used again: the loop thread is not
    // inside a call with one of them, and makes none later.
    void closeSession(std::uint64_t session) {
        {
            std::lock_guard lock(sessionsMutex_);
            openSessions_.erase(session);
        }
        // Inside a call into the library the loop thread holds this mutex, so taking it waits for that call to
        // return. On the loop thread itself the close comes from inside such a call, which no later call follows.
        if (std::this_thread::get_id() != loopThread_) {
            std::lock_guard wait(libraryCallMutex_);
        }
    }

    int send(std::uint64_t session, std::uint32_t verb, const char* url, void* context, std::uint32_t* requestId) {
        if (!url || !requestId || (verb != CORVANE_HTTP_VERB_POST && verb != CORVANE_HTTP_VERB_GET))
            return CORVANE_HTTP_ERROR_INVALID_INPUT;

        auto transfer = std::make_unique<Transfer>();
        transfer->loop = this;
        transfer->session = session;
        transfer->verb = verb;
        transfer->url = withOrigin(url, settings_.originOverride);
        transfer->context = context;
        {
            std::lock_guard lock(mutex_);
            if (!accepting_) return CORVANE_HTTP_ERROR_OFFLINE;
            do {
                transfer->id = nextId_++;
            } while (transfer->id == 0 || live_.count(transfer->id));
            *requestId = transfer->id;
            live_.insert(transfer->id);
            started_.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi_.get());
        return CORVANE_HTTP_ERROR_NONE;
    }

    int cancel(std::uint32_t requestId) {
        {
            std::lock_guard lock(mutex_);
            // A request that is no longer live is ending already: its completion is on its way.
            if (!live_.count(requestId)) return CORVANE_HTTP_ERROR_CANCEL_IGNORED;
            cancelled_.push_back(requestId);
        }
        curl_multi_wakeup(multi_.get());
        return CORVANE_HTTP_ERROR_NONE;
    }

private:
    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> started;
            std::vector<std::uint32_t> cancelled;
            bool stopping = false;
            {
                std::lock_guard lock(mutex_);
                started.swap(started_);
                cancelled.swap(cancelled_);
                stopping = stopping_;
            }
            for (auto& transfer : started) start(std::move(transfer));
            for (std::uint32_t id : cancelled) {
                if (auto found = transfers_.find(id); found != transfers_.end())
                    finish(found, CORVANE_HTTP_ERROR_CANCELLED, "cancelled");
            }
            if (stopping) break;

            int running = 0;
            curl_multi_perform(multi_.get(), &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                Transfer* transfer = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
                const CURLcode code = message->data.result;
                const std::string text = transfer->errorText[0] ? transfer->errorText : curl_easy_strerror(code);
                finish(transfers_.find(transfer->id), resultOf(code), text);
            }
            curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
        }

        // No request arrives after the stop was seen: accepting_ went false with it.
        while (!transfers_.empty()) finish(transfers_.begin(), CORVANE_HTTP_ERROR_CANCELLED, "HTTP client stopped");
    }

    // Pulls the request from the library and hands it to curl.
    void start(std::unique_ptr<Transfer> transfer) {
        Transfer& t = *transfer;
        std::uint32_t count = 0;
        headerBuffer_.resize(std::size_t{kHeaderSlots} * CORVANE_HTTP_HEADER_SLOT_SIZE);
        const bool pulled = callLibrary(t, [&] {
            corvane_http_onRequestHeaders(t.session, headerBuffer_.data(), kHeaderSlots, &count, t.context);
            corvane_http_onRequestBodyLength(t.session, &t.bodyLength, t.context);
        });
        // The library has closed the session meanwhile, and with it the request.
        if (!pulled) return forget(t.id);

        curl_slist* list = nullptr;
        for (std::uint32_t i = 0; i < count; ++i) {
            const char* slot = headerBuffer_.data() + std::size_t{i} * CORVANE_HTTP_HEADER_SLOT_SIZE;
            const std::string name = slot;
            const std::string value = slot + CORVANE_HTTP_HEADER_VALUE_OFFSET;
            // "Name;" is how curl sends a header with an empty value; "Name:" would remove it.
            list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
        }
        // The body is known in full: no need to ask the server whether it wants it.
        list = curl_slist_append(list, "Expect:");
        t.headers.reset(list);

        t.easy.reset(curl_easy_init());
        CURL* easy = t.easy.get();
        if (!easy) return complete(t, CORVANE_HTTP_ERROR_UNKNOWN, "curl_easy_init failed");
        curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeout.count()));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.requestTimeout.count()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.get());
        if (t.verb == CORVANE_HTTP_VERB_POST) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodyLength));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Loop::onReadBody);
            curl_easy_setopt(easy, CURLOPT_READDATA, &t);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Loop::onSeekBody);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Loop::onHeaderLine);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Loop::onBodyChunk);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

        if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK)
            return complete(t, CORVANE_HTTP_ERROR_UNKNOWN, "curl_multi_add_handle failed");
        const std::uint32_t id = t.id;
        transfers_.emplace(id, std::move(transfer));
    }

    // Ends a running transfer with its one completion call.
    void finish(std::map<std::uint32_t, std::unique_ptr<Transfer>>::iterator found, int result,
                const std::string& message) {
        Transfer& t = *found->second;
        curl_multi_remove_handle(multi_.get(), t.easy.get());
        if (result == CORVANE_HTTP_ERROR_NONE) reportAnswer(t);
        complete(t, result, message);
        transfers_.erase(found);
    }

    void complete(Transfer& t, int result, const std::string& message) {
        // From here on a cancellation finds the request ending.
        forget(t.id);
        callLibrary(t, [&] { corvane_http_onCompletion(t.session, result, message.c_str(), t.context); });
    }

    void forget(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        live_.erase(id);
    }

    // The status and headers of the answer, once.
    void reportAnswer(Transfer& t) {
        if (t.answerReported || t.statusLine.empty()) return;
        t.answerReported = true;
        long status = 0;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        std::vector<const char*> list;
        for (const std::string& text : t.responseHeaders) list.push_back(text.c_str());
        callLibrary(t, [&] {
            corvane_http_onResponseStatus(t.session, t.statusLine.c_str(), static_cast<std::uint32_t>(status),
                                          t.reason.c_str(), t.context);
            corvane_http_onResponseHeaders(t.session, list.data(), static_cast<std::uint32_t>(list.size() / 2),
                                           t.context);
        });
    }

    // Runs `call` unless the transfer's session has been closed; a closing session waits for a call in progress.
    template <typename Call>
    bool callLibrary(const Transfer& t, Call&& call) {
        std::lock_guard lock(libraryCallMutex_);
        {
            std::lock_guard sessions(sessionsMutex_);
            if (!openSessions_.count(t.session)) return false;
        }
        call();
        return true;
    }

    static std::size_t onReadBody(char* buffer, std::size_t size, std::size_t items, void* data) {
        auto& t = *static_cast<Transfer*>(data);
        std::uint64_t written = 0;
        if (!t.loop->callLibrary(t, [&] {
                corvane_http_onRequestBody(t.session, t.bodyOffset, buffer, &written, size * items, t.context);
            }))
            return CURL_READFUNC_ABORT;
        t.bodyOffset += written;
        return static_cast<std::size_t>(written);
    }

    // curl rewinds the body when it has to send it again (a connection that closed under it, say).
    static int onSeekBody(void* data, curl_off_t offset, int origin) {
        auto& t = *static_cast<Transfer*>(data);
        if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
        t.bodyOffset = static_cast<std::uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    static std::size_t onHeaderLine(char* text, std::size_t size, std::size_t items, void* data) {
        auto& t = *static_cast<Transfer*>(data);
        const std::string_view line = trim({text, size * items});
        if (line.starts_with("HTTP/")) {
            t.statusLine = line;
            t.responseHeaders.clear();
            // "HTTP/1.1 503 Service Unavailable": the reason is what follows the code, if anything.
            const auto code = line.find(' ');
            const auto reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
            t.reason = reason == std::string_view::npos ? "" : std::string(trim(line.substr(reason + 1)));
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            t.responseHeaders.emplace_back(trim(line.substr(0, colon)));
            t.responseHeaders.emplace_back(trim(line.substr(colon + 1)));
        }
        return size * items;
    }

    static std::size_t onBodyChunk(char* chunk, std::size_t size, std::size_t items, void* data) {
        auto& t = *static_cast<Transfer*>(data);
        t.loop->reportAnswer(t);
        const std::size_t length = size * items;
        if (!t.loop->callLibrary(
                t, [&] { corvane_http_onResponseBody(t.session, t.responseOffset, chunk, length, t.context); }))
            return CURL_WRITEFUNC_ERROR;
        t.responseOffset += length;
        return length;
    }

    const Settings settings_;
    const std::unique_ptr<CURLM, MultiCleanup> multi_;
    std::thread thread_;
    std::thread::id loopThread_;
    std::vector<char> headerBuffer_;
    // The transfers that curl runs, by request id; only the loop thread touches them.
    std::map<std::uint32_t, std::unique_ptr<Transfer>> transfers_;

    // Held by the loop thread through each call into the library.
    std::mutex libraryCallMutex_;

    std::mutex sessionsMutex_;
    std::set<std::uint64_t> openSessions_;
    std::uint64_t nextSession_ = 1;

    std::mutex mutex_;
    bool accepting_ = true;
    bool stopping_ = false;
    std::uint32_t nextId_ = 1;
    std::set<std::uint32_t> live_;
    std::vector<std::unique_ptr<Transfer>> started_;
    std::vector<std::uint32_t> cancelled_;
};

namespace {

// The library's callbacks are plain functions; they find the client here.
std::mutex clientMutex;
std::shared_ptr<CurlHttpClient::Loop> installedLoop;

std::shared_ptr<CurlHttpClient::Loop> loop() {
    std::lock_guard lock(clientMutex);
    return installedLoop;
}

std::uint64_t newSession() {
    auto client = loop();
    return client ? client->openSession() : 0;
}

void deleteSession(std::uint64_t session) {
    if (auto client = loop()) client->closeSession(session);
}

int sendRequest(std::uint64_t session, std::uint32_t verb, const char* url, std::uint32_t, void* context,
                std::uint32_t* requestId) {
    auto client = loop();
    return client ? client->send(session, verb, url, context, requestId) : CORVANE_HTTP_ERROR_OFFLINE;
}

int cancelRequest(std::uint64_t, std::uint32_t requestId) {
    auto client = loop();
    return client ? client->cancel(requestId) : CORVANE_HTTP_ERROR_CANCEL_IGNORED;
}

}  // namespace

CurlHttpClient::CurlHttpClient(Settings settings) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    {
        std::lock_guard lock(clientMutex);
        if (installedLoop) throw std::logic_error("another CurlHttpClient is installed");
        loop_ = std::make_shared<Loop>(std::move(settings));
        installedLoop = loop_;
    }
    corvane_http_setNewSessionCallback(&newSession);
    corvane_http_setDeleteSessionCallback(&deleteSession);
    corvane_http_setSendRequestCallback(&sendRequest);
    corvane_http_setCancelRequestCallback(&cancelRequest);
}

CurlHttpClient::~CurlHttpClient() {
    corvane_http_setSendRequestCallback(nullptr);
    corvane_http_setCancelRequestCallback(nullptr);
    corvane_http_setNewSessionCallback(nullptr);
    corvane_http_setDeleteSessionCallback(nullptr);
    {
        std::lock_guard lock(clientMutex);
        installedLoop.reset();
    }
    // A callback that took the loop just before still finds it, refusing.
    loop_->shutdown();
}

}  // namespace example
