// Races: threads submit, flush, go online and offline, change the access token and start and stop a second
// instance, all at once, against a service that answers late and often badly. Every event whose submit returned
// 0 must reach the service in the end.
//
// The scenario is seeded: it prints its seed, and CORVANE_TEST_SEED replays one. Every event carries its number
// in "n", so that a missing one is named with what was done to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api_support.h"
#include "corvane/corvane.h"
#include "fake_host.h"
#include "posted_events.h"
#include "scenario_seed.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// How long the threads race, and how many events each submitter offers at most in that time.
constexpr auto kRaceTime = 3s;
constexpr int kSubmitters = 4;
constexpr int kEventsPerSubmitter = 1200;
constexpr int kFlushers = 2;
// From the end of the race until every accepted event must have arrived.
constexpr auto kDrainDeadline = 60s;
// Beyond this the scenario has hung: it says where, and ends the process.
constexpr auto kHangDeadline = 120s;

constexpr const char* kProfileAnswer = R"({"account_type":"type1","userId":"race-user"})";
constexpr const char* kDefaultRetryIntervals = "[30000, 60000, 300000, 900000]";

// One seeded generator that many threads draw from.
class SharedRandom {
public:
    explicit SharedRandom(std::uint64_t seed) : engine_(seed) {}

    int below(int bound) {
        const std::lock_guard lock(mutex_);
        return std::uniform_int_distribution<int>(0, bound - 1)(engine_);
    }
    std::uint64_t next() {
        const std::lock_guard lock(mutex_);
        return engine_();
    }

private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

// The service behind the host: late or at once, and 200, 400, 501, 503, a transport error or a refusal, as the
// seeded draw falls. Once settled it takes everything at once.
class FlakyService {
public:
    explicit FlakyService(std::uint64_t seed) : random_(seed) {}

    void settle() { settled_ = true; }

    HostScript operator()(std::uint32_t verb, const std::string& url) {
        const bool profile = verb == CORVANE_HTTP_VERB_GET && url.ends_with("oru/profile");
        HostScript script;
        script.answer.body = profile ? kProfileAnswer : R"({"tracking_flag":"pii"})";
        if (settled_) return script;

        script.delivery = random_.below(10) == 0 ? Delivery::inCall : Delivery::onThread;
        // Most answers come within a few milliseconds, some only after the other threads have moved on.
        script.latency = std::chrono::milliseconds(random_.below(5) == 0 ? 25 + random_.below(175) : random_.below(25));
        const int cancel = random_.below(20);
        script.cancelResult = cancel < 14   ? CORVANE_HTTP_ERROR_NONE
                              : cancel < 17 ? CORVANE_HTTP_ERROR_CANCEL_IGNORED
                                            : CORVANE_HTTP_ERROR_INVALID_INPUT;

        const int draw = random_.below(100);
        if (draw < (profile ? 60 : 40)) return script;
        if (draw < 92) {
            const int failure = random_.below(4);
            if (failure < 3) {
                static constexpr std::array<std::pair<int, const char*>, 3> kStatuses{
                    {{400, "Bad Request"}, {501, "Not Implemented"}, {503, "Service Unavailable"}}};
                script.answer.status = kStatuses[failure].first;
                script.answer.reason = kStatuses[failure].second;
                script.answer.body = "failed";
            } else {
                // The connection drops: sometimes after the service has said 200, which delivers nothing.
                static constexpr std::array<int, 3> kTransport{
                    CORVANE_HTTP_ERROR_RETRIABLE, CORVANE_HTTP_ERROR_NON_RETRIABLE, CORVANE_HTTP_ERROR_UNKNOWN};
                script.answer.completion = kTransport[random_.below(3)];
                script.answer.message = "connection reset";
                if (random_.below(2) == 0) script.answer.status = 0;
            }
            return script;
        }
        // Refused in the send call; a refusing host never serves the request.
        script.sendResult = random_.below(2) == 0 ? CORVANE_HTTP_ERROR_UNKNOWN : CORVANE_HTTP_ERROR_OFFLINE;
        script.delivery = Delivery::onThread;
        return script;
    }

private:
    SharedRandom random_;
    std::atomic<bool> settled_{false};
};

// One event as it was submitted.
struct Submission {
    std::int64_t n = 0;
    char instance = 'A';
    bool auth = false;
    bool batch = false;
};

std::string describe(const Submission& submission) {
    std::ostringstream text;
    text << "n=" << submission.n << " instance=" << submission.instance << (submission.auth ? " auth" : " anon")
         << (submission.batch ? " batched" : " direct");
    return text.str();
}

// How often the service took each event: from the posts that the host answered 200 and ended without error.
class Deliveries {
public:
    void update(const FakeHost& host) {
        const std::size_t count = host.requestCount();
        counted_.resize(count, false);
        for (std::size_t i = 0; i < count; ++i) {
            if (counted_[i]) continue;
            const HostRequest request = host.request(i);
            if (!request.completion && !request.refused) continue;
            counted_[i] = true;
            ++requests_;
            if (request.refused || !request.url.ends_with("/ingest")) continue;
            const bool delivered = request.status == 200 && *request.completion == CORVANE_HTTP_ERROR_NONE;
            ++posts_[delivered ? "delivered" : "failed"];
            if (!delivered) continue;
            for (const std::int64_t n : postedNumbers(request.body)) ++times_[n];
        }
    }

    std::vector<Submission> missing(const std::vector<Submission>& accepted) const {
        std::vector<Submission> lost;
        for (const Submission& submission : accepted) {
            if (!times_.contains(submission.n)) lost.push_back(submission);
        }
        return lost;
    }

    std::size_t duplicates() const {
        return static_cast<std::size_t>(
            std::count_if(times_.begin(), times_.end(), [](const auto& entry) { return entry.second > 1; }));
    }
    std::size_t requests() const { return requests_; }
    const std::map<std::string, std::size_t>& posts() const { return posts_; }

private:
    std::vector<bool> counted_;
    std::size_t requests_ = 0;
    std::map<std::string, std::size_t> posts_;
    std::map<std::int64_t, int> times_;
};

// Ends the process with a message when the scenario does not get past a point in time: a hang is a fault too,
// and one that no deadline of a wait would catch inside a blocking call.
class HangGuard {
public:
    HangGuard(std::uint64_t seed, std::chrono::seconds deadline)
        : thread_([this, seed, deadline] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, deadline, [this] { return done_; })) return;
              std::fprintf(stderr, "race scenario hung while %s (seed %llu)\n", phase_.c_str(),
                           static_cast<unsigned long long>(seed));
              std::fflush(stderr);
              std::abort();
          }) {}
    ~HangGuard() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    void enter(std::string phase) {
        const std::lock_guard lock(mutex_);
        phase_ = std::move(phase);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::string phase_ = "starting";
    std::thread thread_;
};

// What the asynchronous calls reported; static, since a callback may come after the scenario is over.
struct Callbacks {
    static inline std::atomic<int> stopsDue{0};
    static inline std::atomic<int> flushesReported{0};
    static inline std::atomic<int> identityErrors{0};

    static void onStopped(corvane_IngestInstance*, int, void*) { --stopsDue; }
    static void onFlushed(corvane_IngestInstance*, int, void*) { ++flushesReported; }
    static void onError(int) { ++identityErrors; }
};

void configure(const std::string& guid) {
    ASSERT_EQ(
        corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_STAGE, "race-project", "race-api-key",
                                CORVANE_SOURCE_TYPE_COMPONENT, CORVANE_SOURCE_CATEGORY_DESKTOP, CORVANE_CONSENT_TRUE),
        0);
    // Small batches, short waits: many batches, retries and pauses within the race.
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_SIZE, "5"), 0);
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "40"), 0);
    ASSERT_EQ(corvane_setConfig(guid.c_str(), CORVANE_CONFIG_PAUSE_INTERVAL, "100"), 0);
}

// The racing threads and what they share: a first instance that runs throughout, and a second one of another
// configuration that a thread starts and stops over and over.
class Race {
public:
    Race(std::uint64_t seed, corvane_IngestInstance* first, std::string secondGuid)
        : seeds_(seed), first_(first), secondGuid_(std::move(secondGuid)) {}

    // Runs every thread for `duration`, then joins them.
    void run(std::chrono::milliseconds duration) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kSubmitters; ++t) threads.emplace_back([this, t, r = random()] { submit(t, r); });
        for (int t = 0; t < kFlushers; ++t) threads.emplace_back([this, r = random()] { flush(r); });
        threads.emplace_back([this, r = random()] { switchNetwork(r); });
        threads.emplace_back([this, r = random()] { changeToken(r); });
        threads.emplace_back([this, r = random()] { restartSecond(r); });
        std::this_thread::sleep_for(duration);
        racing_ = false;
        for (auto& thread : threads) thread.join();
    }

    std::vector<Submission> accepted() const {
        std::vector<Submission> all;
        for (const auto& own : accepted_) all.insert(all.end(), own.begin(), own.end());
        return all;
    }

    // The refused submits by instance and result.
    std::map<std::string, int> refusals() const {
        std::map<std::string, int> all;
        for (const auto& own : refused_) {
            for (const auto& [what, count] : own) all[what] += count;
        }
        return all;
    }

    std::string figures() const {
        std::map<std::string, int> kinds;
        for (const Submission& event : accepted()) {
            ++kinds[std::string(1, event.instance) + (event.auth ? " auth" : " anon") +
                    (event.batch ? " batched" : " direct")];
        }
        int refused = 0;
        for (const auto& [what, count] : refusals()) refused += count;
        std::ostringstream text;
        text << accepted().size() << " events accepted (";
        const char* separator = "";
        for (const auto& [kind, count] : kinds) text << std::exchange(separator, ", ") << count << " " << kind;
        text << "), " << refused << " refused; " << flushes_ << " flushes, " << switches_ << " online or offline, "
             << tokens_ << " tokens, " << restarts_ << " starts of the second instance";
        return text.str();
    }

private:
    std::mt19937_64 random() { return std::mt19937_64(seeds_.next()); }

    void submit(int index, std::mt19937_64 random) {
        for (int i = 0; i < kEventsPerSubmitter && racing_; ++i) {
            Submission event;
            event.n = nextNumber_++;
            corvane_IngestInstance* target = first_;
            if (random() % 5 < 2) {
                if (corvane_IngestInstance* current = second_.load()) {
                    target = current;
                    event.instance = 'B';
                }
            }
            event.auth = random() % 2 == 0;
            event.batch = random() % 5 < 3;
            const std::string json = R"({"event.type":"race","n":)" + std::to_string(event.n) + "}";
            const int result = random() % 3 == 0
                                   ? corvane_ingest_submitEvent(target, json.c_str(), event.batch, event.auth, -1)
                               : event.auth ? corvane_ingest_submitAuthEvent(target, json.c_str(), event.batch)
                                            : corvane_ingest_submitAnonEvent(target, json.c_str(), event.batch);
            if (result == 0) {
                accepted_[index].push_back(event);
            } else {
                ++refused_[index][std::string(1, event.instance) + " with " + std::to_string(result)];
            }
            // Spread over the whole race, so that every other thread's changes fall between submits.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        }
    }

    // Flushes, with and without a callback, of either instance.
    void flush(std::mt19937_64 random) {
        while (racing_) {
            if (corvane_IngestInstance* target = random() % 2 == 0 ? first_ : second_.load()) {
                ++flushes_;
                if (random() % 2 == 0) {
                    corvane_ingest_flush(target, nullptr, nullptr);
                } else {
                    corvane_ingest_flush(target, &Callbacks::onFlushed, nullptr);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 40));
        }
    }

    // The host's online choice.
    void switchNetwork(std::mt19937_64 random) {
        while (racing_) {
            random() % 3 == 0 ? corvane_offline() : corvane_online();
            ++switches_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 30));
        }
    }

    // The user's token: a new one, the same again, or none.
    void changeToken(std::mt19937_64 random) {
        while (racing_) {
            const auto choice = random() % 6;
            const std::string token = choice == 0 ? std::string() : "race-token-" + std::to_string(choice % 3);
            corvane_setAccessToken(token.c_str());
            ++tokens_;
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 50));
        }
    }

    // The second instance comes and goes, stopped on this thread or on the library's.
    void restartSecond(std::mt19937_64 random) {
        while (racing_) {
            // Read at the start: some stops send what is stored, the others leave it.
            corvane_setConfig(secondGuid_.c_str(), CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED,
                              random() % 2 == 0 ? "true" : "false");
            corvane_IngestInstance* started = nullptr;
            if (corvane_ingest_start(secondGuid_.c_str(), R"({"race":"B"})", &Callbacks::onError, &started) == 0) {
                second_ = started;
                ++restarts_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 100));
            if (corvane_IngestInstance* running = second_.exchange(nullptr)) {
                if (random() % 2 == 0) {
                    corvane_ingest_stop(running);
                } else {
                    ++Callbacks::stopsDue;
                    if (corvane_ingest_stop_v2(running, &Callbacks::onStopped, nullptr) != 0) --Callbacks::stopsDue;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        }
    }

    SharedRandom seeds_;
    corvane_IngestInstance* const first_;
    const std::string secondGuid_;
    std::atomic<corvane_IngestInstance*> second_{nullptr};
    std::atomic<bool> racing_{true};
    std::atomic<std::int64_t> nextNumber_{0};
    // One list of each per submitter, so that they need no lock.
    std::array<std::vector<Submission>, kSubmitters> accepted_;
    std::array<std::map<std::string, int>, kSubmitters> refused_;
    std::atomic<int> flushes_{0};
    std::atomic<int> switches_{0};
    std::atomic<int> tokens_{0};
    std::atomic<int> restarts_{0};
};

// The scenario changes process-wide state; whatever happens, the tests after it find the library at rest.
class Races : public testing::Test {
protected:
    void TearDown() override {
        for (corvane_IngestInstance* instance : {first_, second_}) {
            if (instance != nullptr) {
                EXPECT_EQ(corvane_ingest_stop(instance), 0);
            }
        }
        EXPECT_EQ(corvane_offline(), 0);
        EXPECT_EQ(corvane_setAccessToken(""), 0);
        EXPECT_EQ(corvane_setConfig(nullptr, CORVANE_CONFIG_ERROR_RETRY_INTERVAL, kDefaultRetryIntervals), 0);
        std::error_code ignored;
        for (const std::string& guid : {firstGuid_, secondGuid_})
            std::filesystem::remove_all(dataRoot() / guid, ignored);
    }

    const std::string firstGuid_ = freshGuid();
    const std::string secondGuid_ = freshGuid();
    corvane_IngestInstance* first_ = nullptr;
    corvane_IngestInstance* second_ = nullptr;
};

TEST_F(Races, EveryAcceptedEventArrivesWhateverRunsAtTheSameTime) {
    const std::uint64_t seed = scenarioSeed();
    RecordProperty("seed", std::to_string(seed));
    SharedRandom seeds(seed);

    useProcessHome();
    corvane_setLogLevel(CORVANE_LOG_WARN);
    FlakyService service(seeds.next());
    FakeHost host(libraryEntryPoints());
    host.setScriptSource([&service](std::uint32_t verb, const std::string& url) { return service(verb, url); });

    ASSERT_EQ(corvane_init(), 0);
    ASSERT_EQ(corvane_setConfig(nullptr, CORVANE_CONFIG_ERROR_RETRY_INTERVAL, "[20, 40, 80]"), 0);
    configure(firstGuid_);
    configure(secondGuid_);
    ASSERT_EQ(corvane_setAccessToken("race-token-0"), 0);
    ASSERT_EQ(corvane_ingest_start(firstGuid_.c_str(), R"({"race":"A"})", &Callbacks::onError, &first_), 0);
    ASSERT_EQ(corvane_online(), 0);

    HangGuard guard(seed, kHangDeadline);
    guard.enter("racing");
    Race race(seeds.next(), first_, secondGuid_);
    race.run(kRaceTime);
    guard.enter("waiting for the asynchronous stops");
    EXPECT_TRUE(waitUntil([] { return Callbacks::stopsDue == 0; }, 30s));
    // Only a handle of the second instance that a stop ended may be refused.
    for (const auto& [what, count] : race.refusals()) {
        EXPECT_EQ(what, "B with " + std::to_string(CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND)) << count << " submits";
    }

    // The service recovers; the second instance comes back for what its earlier runs stored.
    guard.enter("draining");
    service.settle();
    ASSERT_EQ(corvane_setAccessToken("race-token-final"), 0);
    ASSERT_EQ(corvane_offline(), 0);
    ASSERT_EQ(corvane_online(), 0);
    ASSERT_EQ(corvane_ingest_start(secondGuid_.c_str(), nullptr, &Callbacks::onError, &second_), 0);

    const std::vector<Submission> accepted = race.accepted();
    Deliveries deliveries;
    const bool arrived = waitUntil(
        [&] {
            deliveries.update(host);
            return deliveries.missing(accepted).empty();
        },
        kDrainDeadline);

    std::ostringstream report;
    report << "seed " << seed << ": " << race.figures() << "; " << deliveries.requests() << " requests ended";
    for (const auto& [what, count] : deliveries.posts()) report << ", " << count << " posts " << what;
    report << ", " << deliveries.duplicates() << " events delivered more than once, " << Callbacks::identityErrors
           << " identity errors reported, " << Callbacks::flushesReported << " flush completions";
    std::cout << report.str() << std::endl;
    const std::vector<Submission> missing = deliveries.missing(accepted);
    EXPECT_TRUE(arrived) << missing.size() << " accepted events never arrived (" << report.str() << ")";
    for (std::size_t i = 0; i < std::min<std::size_t>(missing.size(), 20); ++i) {
        ADD_FAILURE() << "lost: " << describe(missing[i]);
    }

    guard.enter("stopping");
    for (corvane_IngestInstance** instance : {&first_, &second_}) {
        EXPECT_EQ(corvane_ingest_stop(std::exchange(*instance, nullptr)), 0);
    }
    host.join();
}

}  // namespace
}  // namespace corvane::test
