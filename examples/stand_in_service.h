#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace example {

// A stand-in for the ingest service, on the loopback interface: plain HTTP/1.1 with one request per connection,
// served one at a time. It takes "POST /ingest" with the API key it was given in "x-api-key" and a body of
// {"events":[...]}, gzip-compressed when "content-encoding" says so, and answers 200. Its first `refusals` such
// posts it answers with 503 and "Retry-After: 1" instead, as a busy service would.
class StandInIngestService {
public:
    struct Post {
        int status = 0;                   // what the service answered
        std::vector<std::string> events;  // the events of the body, each as a compact JSON text
    };
    // Called on the service's thread after each answer.
    using Observer = std::function<void(const Post&)>;

    // Listens on 127.0.0.1 at a port the system picks; throws std::system_error when it cannot.
    StandInIngestService(std::string apiKey, int refusals, Observer observer);
    ~StandInIngestService();
    StandInIngestService(const StandInIngestService&) = delete;
    StandInIngestService& operator=(const StandInIngestService&) = delete;

    // "http://127.0.0.1:<port>"
    std::string origin() const;

    // Waits until `done` holds for the posts answered so far, at most for `timeout`; returns its last value.
    bool waitUntil(const std::function<bool(const std::vector<Post>&)>& done, std::chrono::milliseconds timeout);

private:
    void serve();
    void answer(int connection);

    const std::string apiKey_;
    const Observer observer_;
    int listener_ = -1;
    int port_ = 0;
    int refusalsLeft_;
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Post> posts_;

    std::thread thread_;
};

}  // namespace example
