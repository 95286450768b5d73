#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace example {

// A stand-in for the services that the library talks to, on the loopback interface: plain HTTP/1.1 with one
// request per connection, served one at a time.
//
// As the ingest service it takes "POST /ingest" with the API key it was given in "x-api-key" and a body of
// {"events":[...]}, gzip-compressed when "content-encoding" says so, and answers 200. Its first `refusals` such
// posts it answers with 503 and "Retry-After: 1" instead, as a busy service would.
//
// As the identity and the permission service it knows one signed-in user, when given one: "GET /oru/profile"
// with "Authorization: Bearer <token>" answers the user's profile, "GET /fetch_user_tracking_flag" with
// "Access-Token: <token>" the user's tracking flag. Any other token gets 401; without a user both paths are 404.
class StandInService {
public:
    // One request and its answer.
    struct Exchange {
        std::string method;  // "POST"; empty when the request could not be read
        std::string path;    // "/ingest"
        int status = 0;      // what the service answered
        // The events of a post to /ingest whose body the service could read, each as a compact JSON text.
        std::vector<std::string> events;
    };
    // Called on the service's thread after each answer.
    using Observer = std::function<void(const Exchange&)>;

    struct User {
        std::string accessToken;
        std::string profile;       // the JSON answer of /oru/profile
        std::string trackingFlag;  // the JSON answer of /fetch_user_tracking_flag
    };

    // Listens on 127.0.0.1 at a port the system picks; throws std::system_error when it cannot.
    StandInService(std::string apiKey, int refusals, Observer observer, std::optional<User> user = std::nullopt);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    // "http://127.0.0.1:<port>"
    std::string origin() const;

    // Waits until `done` holds for the exchanges so far, at most for `timeout`; returns its last value.
    bool waitUntil(const std::function<bool(const std::vector<Exchange>&)>& done, std::chrono::milliseconds timeout);

private:
    void serve();
    void answer(int connection);

    const std::string apiKey_;
    const Observer observer_;
    const std::optional<User> user_;
    int listener_ = -1;
    int port_ = 0;
    int refusalsLeft_;
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Exchange> exchanges_;

    std::thread thread_;
};

}  // namespace example
