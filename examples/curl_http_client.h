#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace example {

// The library's four HTTP callbacks, served by libcurl: every request the library sends becomes a transfer on
// one curl multi handle, driven by a thread of this client, so requests run side by side without a thread each.
// The library's calls for a request (pulling its headers and body, reporting the answer) are all made on that
// thread, one at a time.
//
// Construct the client before the library sends its first request (in practice before corvane_online) and keep
// it while the library may still send. One client at a time serves the process.
class CurlHttpClient {
public:
    struct Settings {
        // Time to open the connection, and time for the whole exchange, connecting included. A request that
        // runs out of time ends with a retriable error, which the library retries.
        std::chrono::milliseconds connectTimeout{10'000};
        std::chrono::milliseconds requestTimeout{60'000};
        // When set (say "http://127.0.0.1:8080"), every request goes to this origin with its path and query
        // kept: for a host that routes the library's traffic to a local or staging service.
        std::string originOverride;
    };

    // Installs the four callbacks into the library.
    explicit CurlHttpClient(Settings settings);
    // Removes the callbacks, refuses new requests and ends those still running as cancelled.
    ~CurlHttpClient();
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    class Loop;

private:
    std::shared_ptr<Loop> loop_;
};

}  // namespace example
