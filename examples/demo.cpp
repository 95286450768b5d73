// The demo: a desktop application that records what its user does while the network is down, crashes, and
// sends everything when it runs again, through a service that is busy at first.
//
// Run without arguments, the program plays the world around the application: it makes a temporary home
// folder, starts a stand-in for the ingest service on 127.0.0.1, runs the application twice as separate
// processes (killing the first), and checks that every event reached the service. It exits with 0 when they
// all did and with 1 when one is missing. The two runs of the application are the host code to copy: see
// `configureLibrary`, `firstRun` and `secondRun`.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvane/corvane.h"
#include "curl_http_client.h"
#include "stand_in_service.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using example::CurlHttpClient;
using example::StandInIngestService;

// The application's ingest configuration: the name under which the library keeps its settings and its queues.
constexpr const char* kConfigGuid = "7d1f0e4a-3b6c-4c59-9a8e-2f5d1c0b7e63";
constexpr int kEventCount = 5;
// What the world tells the application: where the service is, and the API key to use there.
constexpr const char* kServiceVariable = "CORVANE_DEMO_SERVICE";
constexpr const char* kApiKeyVariable = "CORVANE_DEMO_API_KEY";
// The first run reports on this descriptor that its events are stored; the second stops when its input ends.
constexpr int kReadyDescriptor = 3;

void say(const char* who, const std::string& what) {
    std::printf("%-10s %s\n", who, what.c_str());
    std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "demo: %s\n", what.c_str());
    std::exit(2);
}

void check(int result, const char* call) {
    if (result != CORVANE_ERROR_NONE) fail(std::string(call) + " returned " + std::to_string(result));
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) fail(std::string(name) + " is not set");
    return value;
}

// ---------------------------------------------------------------------------------------------------------------
// The application: what a host does with the library.
// ---------------------------------------------------------------------------------------------------------------

// The HTTP layer goes first: the library's first request opens a session through it. This demo has no real
// service, so its HTTP layer sends every request to the stand-in.
CurlHttpClient::Settings httpSettings() {
    CurlHttpClient::Settings settings;
    settings.connectTimeout = 2s;
    settings.requestTimeout = 10s;
    settings.originOverride = environment(kServiceVariable);
    return settings;
}

void configureLibrary() {
    const std::string apiKey = environment(kApiKeyVariable);
    check(corvane_setIngestConfig(kConfigGuid, CORVANE_ENVIRONMENT_STAGE, "corvane-demo", apiKey.c_str(),
                                  CORVANE_SOURCE_TYPE_HOST, CORVANE_SOURCE_CATEGORY_DESKTOP, CORVANE_CONSENT_DEFAULT),
          "corvane_setIngestConfig");
    // A demo has seconds, not minutes: a partial batch goes after 200 ms, a failed post is retried after 300 ms
    // or after what the service's Retry-After asks for, whichever is longer.
    check(corvane_setConfig(kConfigGuid, CORVANE_CONFIG_BATCH_INTERVAL, "200"), "corvane_setConfig");
    check(corvane_setConfig(nullptr, CORVANE_CONFIG_ERROR_RETRY_INTERVAL, "[300]"), "corvane_setConfig");
    check(corvane_init(), "corvane_init");
}

void onIngestError(int code) {
    say("app", "the library reports error " + std::to_string(code));
}

corvane_IngestInstance* startIngest() {
    corvane_IngestInstance* instance = nullptr;
    check(corvane_ingest_start(kConfigGuid, R"({"app.version":"2.4.1"})", &onIngestError, &instance),
          "corvane_ingest_start");
    return instance;
}

std::string eventJson(int sequence) {
    return R"({"event.workflow":"Export","event.subcategory":"Photo Editor","event.type":"click",)"
           R"("event.subtype":"export-jpeg","demo.sequence":")" +
           std::to_string(sequence) + R"("})";
}

// Offline from the start: every event goes to disk, and the process dies before it ever goes online.
int firstRun() {
    CurlHttpClient http(httpSettings());
    configureLibrary();
    corvane_IngestInstance* instance = startIngest();
    for (int sequence = 1; sequence <= kEventCount; ++sequence)
        check(corvane_ingest_submitAnonEvent(instance, eventJson(sequence).c_str(), 1),
              "corvane_ingest_submitAnonEvent");
    say("process 1", "pid " + std::to_string(getpid()) + ", offline: submitted " + std::to_string(kEventCount) +
                         " events; each was on disk when its submit returned");
    if (write(kReadyDescriptor, "ready\n", 6) != 6) fail("cannot report to the demo");
    for (;;) pause();
}

// The next start finds the events that the crashed process left and sends them once online.
int secondRun() {
    CurlHttpClient http(httpSettings());
    configureLibrary();
    corvane_IngestInstance* instance = startIngest();
    check(corvane_online(), "corvane_online");
    say("process 2", "pid " + std::to_string(getpid()) + ", started again and went online");
    // Runs until the demo closes its input, as an application runs until its user quits.
    for (std::string line; std::getline(std::cin, line);) {
    }
    check(corvane_ingest_stop(instance), "corvane_ingest_stop");
    say("process 2", "stopped");
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The world around it: a home folder, the service, and the processes.
// ---------------------------------------------------------------------------------------------------------------

std::string randomKey() {
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    std::string key = "demo-";
    for (int i = 0; i < 32; ++i) key += digits[random() % 16];
    return key;
}

// The "demo.sequence" of an event as the service received it, or nothing for the library's own events.
std::optional<std::string> sequenceOf(const std::string& event) {
    rapidjson::Document document;
    document.Parse(event.c_str());
    if (!document.IsObject()) return std::nullopt;
    const auto data = document.FindMember("data");
    if (data == document.MemberEnd() || !data->value.IsObject()) return std::nullopt;
    const auto sequence = data->value.FindMember("demo.sequence");
    if (sequence == data->value.MemberEnd() || !sequence->value.IsString()) return std::nullopt;
    return sequence->value.GetString();
}

std::string pretty(const std::string& event) {
    rapidjson::Document document;
    document.Parse(event.c_str());
    rapidjson::StringBuffer text;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
    writer.SetIndent(' ', 2);
    document.Accept(writer);
    return text.GetString();
}

class Child {
public:
    // Runs this program again as `role`, with `from` as descriptor `to` (standard input, say).
    Child(const char* role, int from, int to) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, from, to);
        char* const argv[] = {const_cast<char*>("corvane_demo"), const_cast<char*>(role), nullptr};
        const int error = posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error(std::string("cannot start ") + role);
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Its wait status once it has ended, or nothing when it is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else if (std::chrono::steady_clock::now() > deadline) {
                break;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return status_;
    }

private:
    pid_t pid_ = 0;
    std::optional<int> status_;
};

struct Pipe {
    Pipe() {
        if (pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int which) {
        if (ends[which] >= 0) close(ends[which]);
        ends[which] = -1;
    }
    std::array<int, 2> ends{-1, -1};
};

bool readLine(int descriptor, std::chrono::milliseconds timeout) {
    pollfd waiting{descriptor, POLLIN, 0};
    char byte = 0;
    return poll(&waiting, 1, static_cast<int>(timeout.count())) == 1 && read(descriptor, &byte, 1) == 1;
}

// What the service saw, judged as the demo's story needs it.
struct Tally {
    std::set<std::string> refused;                   // events of posts answered 503
    std::set<std::string> delivered;                 // events of posts answered 200
    std::map<std::string, std::string> byDemoEvent;  // demo.sequence -> the event as delivered
    int refusals = 0;

    void add(const StandInIngestService::Post& post) {
        auto& into = post.status == 200 ? delivered : refused;
        if (post.status == 503) ++refusals;
        for (const std::string& event : post.events) {
            into.insert(event);
            if (auto sequence = sequenceOf(event); sequence && post.status == 200)
                byDemoEvent.emplace(*sequence, event);
        }
    }
    bool refusedBatchArrived() const {
        for (const std::string& event : refused)
            if (!delivered.count(event)) return false;
        return refusals > 0;
    }
    bool complete() const { return static_cast<int>(byDemoEvent.size()) == kEventCount && refusedBatchArrived(); }
};

Tally tallyOf(const std::vector<StandInIngestService::Post>& posts) {
    Tally tally;
    for (const auto& post : posts) tally.add(post);
    return tally;
}

std::string describe(const StandInIngestService::Post& post, const Tally& before) {
    std::size_t ours = 0;
    bool retried = !before.refused.empty() && post.status == 200;
    for (const std::string& event : post.events) {
        if (sequenceOf(event)) ++ours;
        if (!before.refused.count(event)) retried = false;
    }
    const std::size_t own = post.events.size() - ours;
    std::string what;
    if (ours) what += std::to_string(ours) + " application events";
    if (ours && own) what += " and ";
    if (own) what += std::to_string(own) + " library events";
    if (what.empty()) what = "no events";

    std::string answer;
    switch (post.status) {
        case 200:
            answer = retried ? "200 OK: the refused batch, retried" : "200 OK";
            break;
        case 503:
            answer = "503 Service Unavailable, Retry-After: 1";
            break;
        default:
            answer = std::to_string(post.status);
            break;
    }
    return "POST /ingest, " + what + " -> " + answer;
}

int playTheWorld() {
    const auto begin = std::chrono::steady_clock::now();
    std::string home = (std::filesystem::temp_directory_path() / "corvane-demo-XXXXXX").string();
    if (!mkdtemp(home.data())) fail("cannot make a temporary home folder");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    const std::string apiKey = randomKey();
    setenv(kApiKeyVariable, apiKey.c_str(), 1);

    std::mutex tallyMutex;
    Tally seen;
    StandInIngestService service(apiKey, 1, [&](const StandInIngestService::Post& post) {
        std::lock_guard lock(tallyMutex);
        say("service", describe(post, seen));
        seen.add(post);
    });
    setenv(kServiceVariable, service.origin().c_str(), 1);
    say("demo", "home folder " + home + ", removed afterwards");
    say("service", "stand-in ingest service on " + service.origin() + "; it answers its first post with 503");

    std::vector<std::string> missing;
    {
        Pipe ready;
        Child first("first-run", ready.ends[1], kReadyDescriptor);
        ready.closeEnd(1);
        if (!readLine(ready.ends[0], 30s)) missing.push_back("the first run never stored its events");
        kill(first.pid(), SIGKILL);
        const auto status = first.wait(10s);
        if (status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
            say("process 1", "killed with SIGKILL: no stop, nothing sent");
        else
            missing.push_back("the first run did not die by SIGKILL");
    }

    Pipe input;
    Child second("second-run", input.ends[0], STDIN_FILENO);
    input.closeEnd(0);
    const bool arrived = service.waitUntil([](const auto& posts) { return tallyOf(posts).complete(); }, 30s);
    input.closeEnd(1);
    const auto status = second.wait(30s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        missing.push_back("the second run did not stop cleanly");

    Tally tally;
    {
        std::lock_guard lock(tallyMutex);
        tally = seen;
    }
    for (int sequence = 1; sequence <= kEventCount; ++sequence)
        if (!tally.byDemoEvent.count(std::to_string(sequence)))
            missing.push_back("event " + std::to_string(sequence) + " of " + std::to_string(kEventCount) +
                              " never arrived");
    if (tally.refusals == 0)
        missing.push_back("the service refused nothing");
    else if (!tally.refusedBatchArrived())
        missing.push_back("the refused batch was never retried");
    if (!arrived && missing.empty()) missing.push_back("the service did not see everything in time");

    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!missing.empty()) {
        for (const std::string& what : missing) say("FAILED", what);
        say("demo", "the home folder stays for a look: " + home);
        return 1;
    }
    say("service", "all " + std::to_string(kEventCount) + " events of process 1 arrived; event 3 as it was received:");
    std::printf("%s\n", pretty(tally.byDemoEvent.at("3")).c_str());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
    say("demo", std::string("ok, in ") + elapsed + " s");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string role = argc > 1 ? argv[1] : "";
        if (role == "first-run") return firstRun();
        if (role == "second-run") return secondRun();
        if (role.empty()) return playTheWorld();
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    } catch (const std::exception& error) {
        fail(error.what());
    }
}
