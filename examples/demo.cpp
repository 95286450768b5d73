// The demo: a desktop application that records what its user does while the network is down, crashes, and
// sends everything when it runs again, through a service that is busy at first. On its second run the user signs
// in, and an event of the signed-in user goes out labelled with the user's profile.
//
// Run without arguments, the program plays the world around the application: it makes a temporary home
// folder, starts a stand-in for the services on 127.0.0.1, runs the application twice as separate processes
// (killing the first), and checks that every event reached the service, the authenticated one with the user's
// profile, and that the user's access token was written to no file. It exits with 0 when all is well and with 1
// otherwise. The two runs of the application are the host code to copy: see `configureLibrary`, `firstRun` and
// `secondRun`.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/corvane.h"
#include "curl_http_client.h"
#include "stand_in_service.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using example::CurlHttpClient;
using example::StandInService;

// The application's ingest configuration: the name under which the library keeps its settings and its queues.
constexpr const char* kConfigGuid = "7d1f0e4a-3b6c-4c59-9a8e-2f5d1c0b7e63";
constexpr int kEventCount = 5;
// What the world tells the application: where the service is, the API key to use there, and the access token
// that the user's sign-in gave.
constexpr const char* kServiceVariable = "CORVANE_DEMO_SERVICE";
constexpr const char* kApiKeyVariable = "CORVANE_DEMO_API_KEY";
constexpr const char* kAccessTokenVariable = "CORVANE_DEMO_ACCESS_TOKEN";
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

// Consent "default": the library sends the signed-in user's events when the user's tracking flag and account type
// allow it.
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

// What only a signed-in user can do.
constexpr const char* kSignedInEventJson =
    R"({"event.workflow":"Sync","event.subcategory":"Photo Editor","event.type":"click",)"
    R"("event.subtype":"sync-presets","demo.signed_in":"true"})";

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
    // The user signs in. With the token the library fetches the user's profile and tracking flag; it holds the
    // user's events until they allow sending, then sends each with the profile.
    const std::string accessToken = environment(kAccessTokenVariable);
    check(corvane_setAccessToken(accessToken.c_str()), "corvane_setAccessToken");
    check(corvane_ingest_submitAuthEvent(instance, kSignedInEventJson, 1), "corvane_ingest_submitAuthEvent");
    say("process 2", "the user signed in: access token set, 1 authenticated event submitted");
    // Runs until the demo closes its input, as an application runs until its user quits.
    for (std::string line; std::getline(std::cin, line);) {
    }
    check(corvane_ingest_stop(instance), "corvane_ingest_stop");
    say("process 2", "stopped");
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The world around it: a home folder, the services, and the processes.
// ---------------------------------------------------------------------------------------------------------------

std::string randomSecret(const char* prefix) {
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    std::string secret = prefix;
    for (int i = 0; i < 32; ++i) secret += digits[random() % 16];
    return secret;
}

// The signed-in user as the identity and the permission service know them. "type1" is an account type of the
// library's built-in allow list; with the tracking flag "PII" it lets consent "default" send the user's events.
constexpr const char* kUserProfile =
    R"({"userId":"u-58c1e2a7","account_type":"type1","preferred_languages":["de-DE","en-US"],)"
    R"("serviceAccounts":[{"ident":"sa-1","serviceCode":"photo-editor","serviceLevel":"premium",)"
    R"("serviceStatus":"active"}],"mrktPerm":"granted","mrktPermEmail":"declined"})";
constexpr const char* kUserTrackingFlag = R"({"tracking_flag":"PII"})";

// Where an authenticated event carries the members of kUserProfile, and their values.
constexpr std::pair<const char*, const char*> kProfileInEvent[] = {
    {"/data/event.user_guid", "u-58c1e2a7"},
    {"/data/entity.oru/accounttype", "type1"},
    {"/data/entity.oru/lang", "de-DE"},
    {"/data/entity.oru/service_code", "photo-editor"},
    {"/data/entity.oru/service_level", "premium"},
    {"/data/entity.oru/service_status", "active"},
    {"/data/entity.oru/mrkt_perm", "granted"},
    {"/data/entity.oru/mrkt_perm_email", "declined"},
    {"/data/user.service_code", "photo-editor"},
    {"/data/user.service_level", "premium"},
    {"/data/user.service_status", "active"},
};

// The text member `name` of an event's "data" as the service received it, or nothing.
std::optional<std::string> dataMember(const std::string& event, const char* name) {
    rapidjson::Document document;
    document.Parse(event.c_str());
    if (!document.IsObject()) return std::nullopt;
    const auto data = document.FindMember("data");
    if (data == document.MemberEnd() || !data->value.IsObject()) return std::nullopt;
    const auto member = data->value.FindMember(name);
    if (member == data->value.MemberEnd() || !member->value.IsString()) return std::nullopt;
    return member->value.GetString();
}

// The "demo.sequence" of an event of process 1; nothing for the others.
std::optional<std::string> sequenceOf(const std::string& event) {
    return dataMember(event, "demo.sequence");
}

bool isSignedInEvent(const std::string& event) {
    return dataMember(event, "demo.signed_in").has_value();
}

// The first member of the profile that the event lacks or has with another value, or nothing when it has all.
std::optional<std::string> missingProfileMember(const std::string& event) {
    rapidjson::Document document;
    document.Parse(event.c_str());
    for (const auto& [path, expected] : kProfileInEvent) {
        const rapidjson::Value* value = rapidjson::Pointer(path).Get(document);
        if (!value || !value->IsString() || value->GetString() != std::string(expected)) return path;
    }
    return std::nullopt;
}

// The files below `folder` that hold `text`, such as a secret that the library must not write in the clear.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::ifstream file(it->path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (content.find(text) != std::string::npos) found.push_back(it->path().string());
    }
    return found;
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
    std::optional<std::string> signedIn;             // the authenticated event as delivered
    int refusals = 0;

    void add(const StandInService::Exchange& exchange) {
        if (exchange.path != "/ingest") return;
        auto& into = exchange.status == 200 ? delivered : refused;
        if (exchange.status == 503) ++refusals;
        for (const std::string& event : exchange.events) {
            into.insert(event);
            if (exchange.status != 200) continue;
            if (auto sequence = sequenceOf(event)) byDemoEvent.emplace(*sequence, event);
            if (!signedIn && isSignedInEvent(event)) signedIn = event;
        }
    }
    bool refusedBatchArrived() const {
        for (const std::string& event : refused)
            if (!delivered.count(event)) return false;
        return refusals > 0;
    }
    bool complete() const {
        return static_cast<int>(byDemoEvent.size()) == kEventCount && refusedBatchArrived() && signedIn;
    }
};

Tally tallyOf(const std::vector<StandInService::Exchange>& exchanges) {
    Tally tally;
    for (const auto& exchange : exchanges) tally.add(exchange);
    return tally;
}

std::string statusText(int status) {
    switch (status) {
        case 200:
            return "200 OK";
        case 401:
            return "401 Unauthorized";
        case 503:
            return "503 Service Unavailable, Retry-After: 1";
        default:
            return std::to_string(status);
    }
}

std::string describe(const StandInService::Exchange& exchange, const Tally& before) {
    if (exchange.path != "/ingest") {
        // The service answers a look-up of the user only for the user's token.
        const char* how = exchange.status == 200 ? " with the user's access token" : "";
        return exchange.method + " " + exchange.path + how + " -> " + statusText(exchange.status);
    }

    std::size_t ours = 0;
    std::size_t signedIn = 0;
    bool retried = !before.refused.empty() && exchange.status == 200;
    for (const std::string& event : exchange.events) {
        if (sequenceOf(event)) ++ours;
        if (isSignedInEvent(event)) ++signedIn;
        if (!before.refused.count(event)) retried = false;
    }
    const std::size_t own = exchange.events.size() - ours - signedIn;
    std::vector<std::string> parts;
    if (ours) parts.push_back(std::to_string(ours) + " application events");
    if (signedIn) parts.push_back(std::to_string(signedIn) + " authenticated event" + (signedIn > 1 ? "s" : ""));
    if (own) parts.push_back(std::to_string(own) + " library events");
    std::string what = parts.empty() ? "no events" : parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) what += (i + 1 == parts.size() ? " and " : ", ") + parts[i];

    const std::string answer = statusText(exchange.status) + (retried ? ": the refused batch, retried" : "");
    return "POST /ingest, " + what + " -> " + answer;
}

int playTheWorld() {
    const auto begin = std::chrono::steady_clock::now();
    std::string home = (std::filesystem::temp_directory_path() / "corvane-demo-XXXXXX").string();
    if (!mkdtemp(home.data())) fail("cannot make a temporary home folder");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    const std::string apiKey = randomSecret("demo-");
    setenv(kApiKeyVariable, apiKey.c_str(), 1);
    const std::string accessToken = randomSecret("demo-token-");
    setenv(kAccessTokenVariable, accessToken.c_str(), 1);

    std::mutex tallyMutex;
    Tally seen;
    const StandInService::User user{accessToken, kUserProfile, kUserTrackingFlag};
    StandInService service(
        apiKey, 1,
        [&](const StandInService::Exchange& exchange) {
            std::lock_guard lock(tallyMutex);
            say("service", describe(exchange, seen));
            seen.add(exchange);
        },
        user);
    setenv(kServiceVariable, service.origin().c_str(), 1);
    say("demo", "home folder " + home + ", removed afterwards");
    say("service", "stand-in services on " + service.origin() + "; the ingest service answers its first post with 503");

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
    const bool arrived = service.waitUntil([](const auto& exchanges) { return tallyOf(exchanges).complete(); }, 30s);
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
    if (!tally.signedIn)
        missing.push_back("the authenticated event never arrived");
    else if (const auto member = missingProfileMember(*tally.signedIn))
        missing.push_back("the authenticated event arrived without the user's profile: " + *member +
                          " is missing or wrong");
    for (const std::string& file : filesHolding(home, accessToken))
        missing.push_back("the access token is written in the clear to " + file);
    if (!arrived && missing.empty()) missing.push_back("the service did not see everything in time");

    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!missing.empty()) {
        for (const std::string& what : missing) say("FAILED", what);
        say("demo", "the home folder stays for a look: " + home);
        return 1;
    }
    say("service", "all " + std::to_string(kEventCount) + " events of process 1 arrived; event 3 as it was received:");
    std::printf("%s\n", pretty(tally.byDemoEvent.at("3")).c_str());
    say("service", std::string("the authenticated event arrived with the user's profile: event.user_guid ") +
                       kProfileInEvent[0].second + " and " + std::to_string(std::size(kProfileInEvent) - 1) +
                       " more of its members");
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
