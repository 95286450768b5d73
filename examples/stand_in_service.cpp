/*
 * Runs a small HTTP/1.1 server on a background thread, which the constructor starts once the
 * listening socket has its port and the destructor joins. The thread loops in serve, and answer
 * carries each connection from readRequest through a status decision in readPost or lookUp to
 * sendAll, then to the observer and the exchange list. Parsing helpers report bad input as an
 * empty optional, which becomes status 400, so they need no exceptions. The mutex guards the
 * exchange list, shared with callers of waitUntil; the refusal counter needs no lock because the
 * service thread alone touches it once started.
 */
#include "stand_in_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace example {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

// Reads errno, so call it right after the failing call, before anything else can overwrite it.
[[noreturn]] void throwSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // The cast matters: std::tolower is undefined for negative values, which a plain char holds
    // for bytes above 127 where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The body is kept as it was sent, so a gzip body is still compressed here; readPost unpacks it.
struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Reads one request from the connection; nothing when it is malformed, too large, or the peer went quiet.
std::optional<Request> readRequest(int connection) {
    std::string data;
    std::size_t headEnd = std::string::npos;
    char chunk[16 * 1024];
    // Searches all data received so far, because the blank line that ends the head may be split
    // between two chunks.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        // Checked before each read, so data can pass the limit by up to one 16 KiB chunk before
        // the request is refused.
        if (data.size() > kMaxHead) return std::nullopt;
        const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        // Zero means the peer closed the connection; a negative value is an error, including the
        // receive timeout that serve sets.
        if (got <= 0) return std::nullopt;
        data.append(chunk, static_cast<std::size_t>(got));
    }

    Request request;
    // The views below point into data, which must stay unchanged until the headers are copied out.
    std::string_view head(data.data(), headEnd);
    const auto lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const auto space = requestLine.find(' ');
    // With no first space, npos + 1 wraps to 0 and this search finds nothing either, so the check
    // below covers both.
    const auto secondSpace = requestLine.find(' ', space + 1);
    if (space == std::string_view::npos || secondSpace == std::string_view::npos) return std::nullopt;
    request.method = requestLine.substr(0, space);
    request.target = requestLine.substr(space + 1, secondSpace - space - 1);
    head.remove_prefix(lineEnd == std::string_view::npos ? head.size() : lineEnd + 2);
    while (!head.empty()) {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        // A line without a colon is skipped, and a repeated name keeps its last value. "Host: a"
        // is stored as "host" with the value "a".
        if (const auto colon = line.find(':'); colon != std::string_view::npos)
            request.headers[lowerCase(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        // The last header line has no line break, since head stops before the blank line; it takes
        // the npos branch and ends the loop.
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    }

    std::size_t length = 0;
    if (const auto found = request.headers.find("content-length"); found != request.headers.end()) {
        const std::string& text = found->second;
        // Digits alone, nine at most, keep std::stoul from throwing: the largest value, 999999999,
        // fits its result type.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
            return std::nullopt;
        length = std::stoul(text);
    }
    if (length > kMaxBody) return std::nullopt;
    // The reads for the head may already have brought part of the body, which starts after the
    // four bytes of the blank line.
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
        const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) return std::nullopt;
        request.body.append(chunk, static_cast<std::size_t>(got));
    }
    // Drops bytes beyond the declared length; without a content-length header the body becomes
    // empty.
    request.body.resize(length);
    return request;
}

// The gzip stream's content; nothing when it is not a complete gzip stream or inflates past the body limit.
std::optional<std::string> gunzip(const std::string& compressed) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib accept a gzip header and trailer, not a bare zlib
    // stream.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string plain;
    char buffer[64 * 1024];
    int result = Z_OK;
    while (result == Z_OK && plain.size() <= kMaxBody) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the unused room: if 65436 of the 65536 bytes remain, 100 are appended.
        plain.append(buffer, sizeof buffer - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    inflateEnd(&stream);
    // A truncated stream runs out of input before Z_STREAM_END, so its partial content is dropped.
    if (result != Z_STREAM_END) return std::nullopt;
    return plain;
}

// The events of {"events":[...]}, each written back compactly; nothing for any other text.
std::optional<std::vector<std::string>> eventsOf(const std::string& body) {
    rapidjson::Document document;
    document.Parse(body.data(), body.size());
    if (document.HasParseError() || !document.IsObject()) return std::nullopt;
    const auto found = document.FindMember("events");
    if (found == document.MemberEnd() || !found->value.IsArray()) return std::nullopt;
    std::vector<std::string> events;
    // Elements are not checked for their type: [1,"a"] yields the texts 1 and "a", quotes
    // included. An empty array is a success with no events.
    for (const auto& event : found->value.GetArray()) {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        event.Accept(writer);
        events.emplace_back(text.GetString(), text.GetSize());
    }
    return events;
}

void sendAll(int connection, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
        // error return; SIGPIPE would by default end the process.
        const ssize_t n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 415:
            return "Unsupported Media Type";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// Pass the name in lower case, as readRequest stores it. The value must match exactly, letter case
// included.
bool hasHeader(const Request& request, const char* name, const std::string& value) {
    const auto found = request.headers.find(name);
    return found != request.headers.end() && found->second == value;
}

// The status of a post to /ingest, with its events when it is one the service takes.
int readPost(const Request& request, const std::string& apiKey, std::vector<std::string>& events) {
    // The order of checks decides the answer when several fail: a GET with a wrong key gets 405,
    // not 401.
    if (request.method != "POST") return 405;
    if (!hasHeader(request, "x-api-key", apiKey)) return 401;
    const auto encoding = request.headers.find("content-encoding");
    const bool gzip = encoding != request.headers.end() && lowerCase(encoding->second) == "gzip";
    // Any encoding but gzip is refused, even "identity".
    if (encoding != request.headers.end() && !gzip) return 415;
    const auto body = gzip ? gunzip(request.body) : request.body;
    if (!body) return 400;
    auto read = eventsOf(*body);
    if (!read) return 400;
    events = std::move(*read);
    return 200;
}

// The status of a look-up of the signed-in user, which carries its token in `header`.
int lookUp(const Request& request, const char* header, const std::string& expected) {
    if (request.method != "GET") return 405;
    return hasHeader(request, header, expected) ? 200 : 401;
}

}  // namespace

StandInService::StandInService(std::string apiKey, int refusals, Observer observer, std::optional<User> user)
    : apiKey_(std::move(apiKey)), observer_(std::move(observer)), user_(std::move(user)), refusalsLeft_(refusals) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throwSystemError("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname below writes the chosen port back into address.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // close may change errno, so the cause is saved for the exception. The destructor does not
        // run when a constructor throws, so the socket is closed here.
        const int error = errno;
        close(listener_);
        errno = error;
        throwSystemError("listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, so that the thread finds the port and the other members it uses already set.
    thread_ = std::thread([this] { serve(); });
}

StandInService::~StandInService() {
    // The thread sees the flag after its current poll or answer. Joining before closing the
    // listener keeps the thread from polling a closed descriptor.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string StandInService::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

bool StandInService::waitUntil(const std::function<bool(const std::vector<Exchange>&)>& done,
                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so one that already holds returns at once. It runs
    // with mutex_ held and must not call waitUntil on this service.
    return changed_.wait_for(lock, timeout, [&] { return done(exchanges_); });
}

void StandInService::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms limit bounds how long an idle thread takes to notice stopping_.
        if (poll(&waiting, 1, 50) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // A client that stalls must not hold the service for long.
        const timeval limit{5, 0};
        // The limit applies to each recv call, not to the request as a whole.
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        answer(connection);
        close(connection);
    }
}

void StandInService::answer(int connection) {
    const std::optional<Request> request = readRequest(connection);
    Exchange exchange;
    std::string body;
    if (!request) {
        exchange.status = 400;
    } else {
        exchange.method = request->method;
        exchange.path = request->target;
        // The whole target is compared, so "/ingest?x=1" is answered 404.
        if (request->target == "/ingest") {
            exchange.status = readPost(*request, apiKey_, exchange.events);
            // Posts that fail a check use up no refusal: with two refusals, a post with a wrong
            // key gets 401 and the next two valid ones get 503. A refused post keeps its events in
            // the exchange.
            if (exchange.status == 200 && refusalsLeft_ > 0) {
                --refusalsLeft_;
                exchange.status = 503;
            }
            if (exchange.status == 200) body = R"({"accepted":)" + std::to_string(exchange.events.size()) + "}";
        } else if (user_ && request->target == "/oru/profile") {
            exchange.status = lookUp(*request, "authorization", "Bearer " + user_->accessToken);
            if (exchange.status == 200) body = user_->profile;
        } else if (user_ && request->target == "/fetch_user_tracking_flag") {
            exchange.status = lookUp(*request, "access-token", user_->accessToken);
            if (exchange.status == 200) body = user_->trackingFlag;
        } else {
            exchange.status = 404;
        }
    }

    std::string response = "HTTP/1.1 " + std::to_string(exchange.status) + " " + reasonOf(exchange.status) + "\r\n";
    if (exchange.status == 503) response += "Retry-After: 1\r\n";
    if (!body.empty()) response += "Content-Type: application/json\r\n";
    // For three accepted events the body is {"accepted":3} and the length 14; an error answer has
    // length 0.
    response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    sendAll(connection, response);

    // Runs before the exchange is moved into the list and without the mutex, so waitUntil cannot
    // yet see this exchange. An exception from the observer would leave the thread's function and
    // end the process.
    if (observer_) observer_(exchange);
    {
        std::lock_guard lock(mutex_);
        exchanges_.push_back(std::move(exchange));
    }
    changed_.notify_all();
}

}  // namespace example
