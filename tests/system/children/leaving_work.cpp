/*
 * Drives a library through a table of its exports, first to leave work behind and later to collect
 * it. The busy session draws its settings, host answers and submissions from one seed, submits
 * numbered events from several threads and ends with a request held and a flush under way. The
 * delivery run starts the same configurations against a host that accepts requests, waits for the
 * instance folders of ended processes to go, and prints the event numbers found in completed
 * posts. Comparing the "accepted" line with those "n" lines shows what was lost. Callbacks stay
 * silent until the library is marked gone.
 */
#include "leaving_work.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "posted_events.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kHeldRequestDeadline = 10s;
constexpr auto kDeliveryDeadline = 60s;
// The count is never reset, so this limit covers the whole process, including several load and
// unload cycles.
constexpr int kLateLinesShown = 5;
// Answered to every identity request that succeeds: a profile and a tracking flag that let authenticated events go.
constexpr const char* kIdentityAnswer = R"({"account_type":"type1","tracking_flag":"pii"})";

// Atomic because the host's main thread writes it while callbacks may read it on other threads.
std::atomic<bool> libraryGone{false};
std::atomic<int> lateCalls{0};

// fetch_add returns the count before this call, so counts 0 to 4 print and the sixth late call is
// silent. A flood of late calls therefore can't bury the other output.
void reportLate(const std::string& what) {
    if (lateCalls.fetch_add(1) < kLateLinesShown) say("late " + what);
}

void onLog(int, const char* module, const char* line) {
    if (libraryGone) reportLate(std::string("log ") + module + ": " + line);
}

void onError(int code) {
    if (libraryGone) reportLate("error callback " + std::to_string(code));
}

// The context must be a non-null C string. Callers pass the literals "flush" and "stop", whose
// static storage stays valid however late the completion comes.
void onCompletion(corvane_IngestInstance*, int code, void* context) {
    if (libraryGone) reportLate(std::string(static_cast<const char*>(context)) + " completion " + std::to_string(code));
}

// The returned reference points into the list's temporary array, which lives until the end of the
// calling expression, so callers must copy the value or use it there. Repeating a choice raises
// its weight: with 200, 200, 401, 503, status 200 comes up half the time.
template <typename T>
const T& pick(std::mt19937_64& random, std::initializer_list<T> choices) {
    // The distribution includes both bounds, hence the minus one; an empty list would wrap it
    // around to a huge index.
    return choices.begin()[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
}

bool chance(std::mt19937_64& random, double probability) {
    return std::bernoulli_distribution(probability)(random);
}

// How the host treats one request of the busy session: no post is accepted, so that every stored event is still
// stored when the host leaves; identity requests are answered, late or never. A cancellation is accepted, rejected
// or ignored, and one that is accepted ends the request in the call or never.
HostScript busyScript(std::mt19937_64& random, std::uint32_t verb, bool holdEverything) {
    HostScript script;
    script.cancelResult =
        pick(random, {CORVANE_HTTP_ERROR_NONE, CORVANE_HTTP_ERROR_INVALID_INPUT, CORVANE_HTTP_ERROR_CANCEL_IGNORED});
    script.cancelDelivery = pick(random, {Delivery::inCall, Delivery::held});
    script.latency = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(random));
    // Cancellation and latency are drawn before this point, so a held request also has a cancel
    // behaviour. Once everything is held, the chance is not drawn at all.
    if (holdEverything || chance(random, 0.25)) {
        script.delivery = Delivery::held;
        return script;
    }
    script.delivery = pick(random, {Delivery::inCall, Delivery::onThread});
    if (verb == CORVANE_HTTP_VERB_GET) {
        script.answer.status = pick(random, {200, 200, 401, 503});
        script.answer.body = kIdentityAnswer;
        return script;
    }
    switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0:
            script.answer.status = 503;
            break;
        case 1:
            script.answer.status = 500;
            break;
        case 2:
            script.answer.status = 400;
            break;
        case 3:
            script.answer.status = 501;
            break;
        case 4:
            script.answer.completion = CORVANE_HTTP_ERROR_RETRIABLE;
            script.answer.message = "connection reset";
            break;
        default:
            // The send itself is refused here, so the script also holds delivery and no completion
            // is delivered for the request.
            script.sendResult = CORVANE_HTTP_ERROR_UNKNOWN;
            script.delivery = Delivery::held;
            break;
    }
    return script;
}

// The scripts of the busy session, drawn from a generator of their own.
class BusyScripts {
public:
    explicit BusyScripts(std::uint64_t seed) : random_(seed) {}

    // The lock guards both the generator, which isn't safe for concurrent use, and the flag, since
    // requests can be scripted while another thread calls holdEverything.
    HostScript next(std::uint32_t verb) {
        const std::lock_guard lock(mutex_);
        return busyScript(random_, verb, holdEverything_);
    }
    // Applies to scripts drawn from now on; a request that already has its script keeps it and may
    // still be answered.
    void holdEverything() {
        const std::lock_guard lock(mutex_);
        holdEverything_ = true;
    }

private:
    std::mutex mutex_;
    std::mt19937_64 random_;
    bool holdEverything_ = false;
};

// The folder of a configuration's instance folders.
std::filesystem::path instanceFoldersOf(const std::string& guid) {
#ifdef _WIN32
    const wchar_t* base = _wgetenv(L"APPDATA");
    const std::filesystem::path root = std::filesystem::path(base != nullptr ? base : L".") / "com.mervo.corvane";
#else
    const char* base = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path root = std::filesystem::path(base != nullptr ? base : ".") / "com.mervo.corvane";
#endif
    return root / guid / "v1";
}

std::string eventJson(long long n) {
    return R"({"event.type":"leaving","n":)" + std::to_string(n) + "}";
}

void configure(const HostLibrary& library, const std::string& guid, std::mt19937_64& random, bool flushOnStop) {
    const char* g = guid.c_str();
    library.setIngestConfig(g, CORVANE_ENVIRONMENT_STAGE, "leaving", "leaving-key",
                            pick(random, {CORVANE_SOURCE_TYPE_HOST, CORVANE_SOURCE_TYPE_COMPONENT}),
                            CORVANE_SOURCE_CATEGORY_DESKTOP, CORVANE_CONSENT_TRUE);
    library.setConfig(g, CORVANE_CONFIG_BATCH_SIZE, pick(random, {"1", "5", "50"}));
    // Timers that fire all the time, and timers that are armed but far from due.
    library.setConfig(g, CORVANE_CONFIG_BATCH_INTERVAL, pick(random, {"10", "200", "3600000"}));
    library.setConfig(g, CORVANE_CONFIG_HEARTBEAT_INTERVAL, pick(random, {"20", "500", "43200000"}));
    library.setConfig(g, CORVANE_CONFIG_PAUSE_INTERVAL, pick(random, {"30", "300000"}));
    library.setConfig(g, CORVANE_CONFIG_EVENT_FILE_ROTATION_SIZE, pick(random, {"16384", "10485760"}));
    library.setConfig(g, CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED, flushOnStop ? "true" : "false");
}

// Whether some request that the host accepted has not ended.
bool holdsARequest(const FakeHost& host) {
    // The count is read again on each pass because the host may record further requests during the
    // loop.
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        const HostRequest request = host.request(i);
        if (!request.refused && !request.completion) return true;
    }
    return false;
}

}  // namespace

void say(const std::string& line) {
    // Text and newline go out in one call, so lines said by different threads don't get mixed.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void markLibraryGone(bool gone) {
    libraryGone = gone;
}

long long runBusySession(const HostLibrary& library, FakeHost& host, const WorkPlan& plan) {
    std::mt19937_64 random(plan.seed);
    // Shared between this function, which switches it to holding later, and the host's script
    // source, which can outlive this call.
    auto scripts = std::make_shared<BusyScripts>(random());
    host.setScriptSource([scripts](std::uint32_t verb, const std::string&) { return scripts->next(verb); });

    // The host's own log lines, or the library's log files.
    if (chance(random, 0.5)) {
        library.setLogLevel(CORVANE_LOG_TRACE);
        library.setLogCallback(&onLog);
    } else {
        library.setLogLevel(CORVANE_LOG_DEBUG);
    }
    library.setConfig("", CORVANE_CONFIG_ERROR_RETRY_INTERVAL, "[10, 40, 100]");
    library.setConfig("", CORVANE_CONFIG_NETWORK_POLL_INTERVAL, "20");
    for (const std::string& guid : plan.guids) configure(library, guid, random, plan.flushOnStop);
    if (chance(random, 0.7)) library.setAccessToken("leaving-token");
    library.init();

    std::vector<corvane_IngestInstance*> instances;
    for (const std::string& guid : plan.guids) {
        corvane_IngestInstance* instance = nullptr;
        // A failed start is reported and skipped, so instances may be shorter than plan.guids and
        // their indexes need not match.
        if (const int result = library.start(guid.c_str(), R"({"host":"leaving"})", &onError, &instance)) {
            say("failed start " + std::to_string(result));
            continue;
        }
        instances.push_back(instance);
    }
    if (instances.empty()) return plan.firstNumber;
    library.online();

    // Several threads submit numbered events, each into the instances by turns; most with the batch flag.
    const int threads = std::uniform_int_distribution<int>(1, 3)(random);
    const int perThread = std::uniform_int_distribution<int>(20, 120)(random);
    std::mutex acceptedMutex;
    std::vector<long long> accepted;
    std::vector<std::thread> submitters;
    for (int t = 0; t < threads; ++t) {
        // The seed is drawn here on the main thread, so the shared generator is never used by two
        // threads. Capturing locals by reference holds because the threads are joined before this
        // function goes on.
        submitters.emplace_back([&, t, seed = random()] {
            std::mt19937_64 own(seed);
            for (int i = 0; i < perThread; ++i) {
                // Gives unique numbers without a shared counter. With firstNumber 100 and 3
                // threads, thread 1 submits 101, 104, 107 and so on.
                const long long n = plan.firstNumber + static_cast<long long>(i) * threads + t;
                const bool batch = chance(own, 0.8);
                const int auth = chance(own, 0.3) ? 1 : 0;
                corvane_IngestInstance* instance = instances[static_cast<std::size_t>(n) % instances.size()];
                const int result = library.submitEvent(instance, eventJson(n).c_str(), batch ? 1 : 0, auth, -1);
                // A successful submission without the batch flag is left out of the list, and an
                // opt-out result is tolerated without a "failed" line.
                if (result == 0 && batch) {
                    const std::lock_guard lock(acceptedMutex);
                    accepted.push_back(n);
                } else if (result != 0 && result != CORVANE_ERROR_OPT_OUT) {
                    say("failed submit " + std::to_string(n) + " " + std::to_string(result));
                }
                if (chance(own, 0.02)) library.flush(instance, &onCompletion, const_cast<char*>("flush"));
                if (chance(own, 0.1)) std::this_thread::sleep_for(std::chrono::milliseconds(own() % 3));
            }
        });
    }
    for (auto& thread : submitters) thread.join();
    // One past the highest number used: 3 threads of 20 events from 100 end at 159, so next is
    // 160. The caller starts its following cycle there, which keeps numbers unique across cycles.
    long long next = plan.firstNumber + static_cast<long long>(threads) * perThread;

    // What is left when the host leaves: a post that it holds, a flush on its way and maybe a stop.
    scripts->holdEverything();
    for (int i = 0; i < 3; ++i, ++next) {
        // No lock is needed, as the submitters have been joined.
        if (library.submitEvent(instances.front(), eventJson(next).c_str(), 1, 0, -1) == 0) accepted.push_back(next);
    }
    // Requests scripted before the switch may still complete, so the wait is for one that is still
    // open.
    const auto deadline = std::chrono::steady_clock::now() + kHeldRequestDeadline;
    while (!holdsARequest(host) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!holdsARequest(host)) say("failed no request is held");
    library.flush(instances.back(), &onCompletion, const_cast<char*>("flush"));
    if (chance(random, 0.5)) library.stopAsync(instances.front(), &onCompletion, const_cast<char*>("stop"));

    // Threads append in whatever order their submissions return.
    std::sort(accepted.begin(), accepted.end());
    std::string line = "accepted";
    for (const long long n : accepted) {
        line += ' ';
        line += std::to_string(n);
    }
    say(line);
    return next;
}

int deliverLeftovers(const HostLibrary& library, const std::vector<std::string>& guids) {
    HostScript script;
    script.delivery = Delivery::inCall;
    script.answer.body = kIdentityAnswer;
    FakeHost host(library.http);
    host.setScript(script);
    library.setLogLevel(CORVANE_LOG_WARN);
    for (const std::string& guid : guids) {
        library.setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_STAGE, "leaving", "leaving-key",
                                CORVANE_SOURCE_TYPE_COMPONENT, CORVANE_SOURCE_CATEGORY_DESKTOP, CORVANE_CONSENT_TRUE);
        library.setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "10");
    }
    library.setAccessToken("leaving-token");
    library.init();
    std::vector<corvane_IngestInstance*> instances;
    for (const std::string& guid : guids) {
        corvane_IngestInstance* instance = nullptr;
        if (const int result = library.start(guid.c_str(), nullptr, nullptr, &instance)) {
            say("failed start " + std::to_string(result));
            return 1;
        }
        instances.push_back(instance);
    }
    library.online();

    // Done once the orphan instances have emptied and removed the folders of the ended processes, and a flush of
    // each instance's own folder succeeds.
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryDeadline;
    // Counts entries over all configurations, skipping names that start with a dot. A folder that
    // can't be opened counts as empty, since the error overload yields an end iterator.
    const auto foldersLeft = [&] {
        std::size_t folders = 0;
        for (const std::string& guid : guids) {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(instanceFoldersOf(guid), ignored)) {
                if (!entry.path().filename().string().starts_with(".")) ++folders;
            }
        }
        return folders;
    };
    // Each started instance accounts for one folder, so with 2 configurations and 5 folders the
    // loop waits for 3 to go.
    while (foldersLeft() > guids.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    if (foldersLeft() > guids.size()) say("failed folders left " + std::to_string(foldersLeft()));
    for (corvane_IngestInstance* instance : instances) {
        int result = -1;
        // Without a callback the flush reports its outcome as the return value. The deadline is
        // shared with the folder wait, yet each instance gets at least one attempt.
        while ((result = library.flush(instance, nullptr, nullptr)) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        if (result != 0) say("failed flush " + std::to_string(result));
    }
    // Stopping the instances and joining the host come before the requests are read, so that late
    // posts are included.
    for (corvane_IngestInstance* instance : instances) library.stop(instance);
    host.join();
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        const HostRequest request = host.request(i);
        // A request that never completed has an empty completion, which compares unequal to any
        // code and is skipped too.
        if (request.verb != CORVANE_HTTP_VERB_POST || request.completion != CORVANE_HTTP_ERROR_NONE) continue;
        // A number that arrived in two completed posts is printed twice, so duplicates stay
        // visible to the test.
        for (const long long n : postedNumbers(request.body)) say("n " + std::to_string(n));
    }
    // Timeouts above are reported by "failed" lines alone; the exit code is still 0.
    return 0;
}

}  // namespace corvane::test
