// A host process of the system tests, which talks to the test through its arguments, one line of standard output
// per fact (flushed at once) and its exit code. It uses the library through its exports alone.
//
//   event_child submit GUID ROTATION FIRST COUNT
//       Stores the events numbered FIRST, FIRST + 1, ... (COUNT of them) while offline, each with the batch flag,
//       and prints each number once its submit has returned 0. Prints "started" once the instance runs and
//       "failed N CODE" for a refused submit; stops the instance at the end and prints "stopped".
//   event_child deliver GUID ROTATION
//       Goes online against a fake host that accepts every post, waits (with a deadline) until the instance's own
//       folder is the only one left of the configuration, and flushes, printing "flushed CODE". Then prints
//       "n N" for each event number that the host received, in the order received, and "folders K" (the
//       instance folders left); stops the instance and prints "stopped".
//   event_child mapping GUID TAG COUNT
//       Sets the configuration's lumo mapping COUNT times to lumoMappingOf(TAG), printing "failed N CODE" for each
//       call that did not return 0, and "written" at the end.
//   event_child first-conversions RULES GUID...
//       Sets each configuration's mapping to RULES rules ",z<r>(a|b)?,t", then makes the first conversion of every
//       configuration at the same moment, each on a thread of its own, and prints "converted CODE OUTPUT" for each,
//       in the order of the GUIDs. No pattern is compiled in the process before. A GUID may come more than once. On
//       Linux a last line "peak KB" gives the most memory that the process held.
//
// Every process of a test passes the same GUID and ROTATION, and so works with one configuration: events in small
// part files, batches sent a moment after they are ready.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#else
#include <sys/resource.h>
#endif

#include "corvane/corvane.h"
#include "fake_host.h"
#include "lumo_mapping.h"
#include "posted_events.h"

namespace {

using namespace corvane::test;

constexpr auto kDeliveryDeadline = std::chrono::seconds(60);
constexpr auto kOnlineDeadline = std::chrono::seconds(10);

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void logToStandardError(int level, const char* module, const char* line) {
    if (level != CORVANE_LOG_ERROR) return;
    std::fprintf(stderr, "event_child: %s: %s\n", module, line);
}

std::filesystem::path dataRoot() {
#ifdef _WIN32
    // Where the library looks: the known folder, which the environment need not agree with.
    PWSTR base = nullptr;
    std::filesystem::path root = ".";
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &base))) root = base;
    ::CoTaskMemFree(base);
    return root / "com.mervo.corvane";
#else
    if (const char* base = std::getenv("XDG_DATA_HOME")) return std::filesystem::path(base) / "com.mervo.corvane";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share" / "com.mervo.corvane";
#endif
}

int instanceFolders(const std::string& guid) {
    std::error_code error;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dataRoot() / guid / "v1", error)) {
        if (!entry.path().filename().string().starts_with(".")) ++count;
    }
    return count;
}

void configure(const std::string& guid, const std::string& rotation) {
    corvane_setLogLevel(CORVANE_LOG_ERROR);
    corvane_setLogCallback(&logToStandardError);
    corvane_init();
    corvane_setIngestConfig(guid.c_str(), CORVANE_ENVIRONMENT_STAGE, "system-tests", "system-tests-key",
                            CORVANE_SOURCE_TYPE_COMPONENT, CORVANE_SOURCE_CATEGORY_DESKTOP, CORVANE_CONSENT_DEFAULT);
    corvane_setConfig(guid.c_str(), CORVANE_CONFIG_EVENT_FILE_ROTATION_SIZE, rotation.c_str());
    corvane_setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "100");
}

corvane_IngestInstance* start(const std::string& guid) {
    corvane_IngestInstance* instance = nullptr;
    if (const int result = corvane_ingest_start(guid.c_str(), R"({"child":"event_child"})", nullptr, &instance)) {
        say("start failed " + std::to_string(result));
        return nullptr;
    }
    say("started");
    return instance;
}

// Events of different sizes, through each of the three submit calls, all with the batch flag.
int submit(corvane_IngestInstance* instance, long long n) {
    const std::string json = R"({"event.type":"numbered","n":)" + std::to_string(n) + R"(,"pad":")" +
                             std::string(static_cast<std::size_t>(n * 7919 % 613), 'p') + "\"}";
    switch (n % 3) {
        case 0:
            return corvane_ingest_submitAnonEvent(instance, json.c_str(), 1);
        case 1:
            return corvane_ingest_submitEvent(instance, json.c_str(), 1, 0, 0);
        default:
            return corvane_ingest_submitEvent(instance, json.c_str(), 1, 0, -1);
    }
}

int runSubmit(const std::string& guid, long long first, long long count) {
    corvane_IngestInstance* instance = start(guid);
    if (instance == nullptr) return 1;
    for (long long n = first; n < first + count; ++n) {
        if (const int result = submit(instance, n)) {
            say("failed " + std::to_string(n) + " " + std::to_string(result));
        } else {
            say(std::to_string(n));
        }
    }
    corvane_ingest_stop(instance);
    say("stopped");
    return 0;
}

// Going online reaches the instance's queues one after the other, on a task of the instance: a flush that comes
// before the last of them is refused with CORVANE_ERROR_PRECONDITION_FAILED, and is made again.
int flush(corvane_IngestInstance* instance) {
    const auto deadline = std::chrono::steady_clock::now() + kOnlineDeadline;
    for (;;) {
        const int result = corvane_ingest_flush(instance, nullptr, nullptr);
        if (result != CORVANE_ERROR_PRECONDITION_FAILED || std::chrono::steady_clock::now() >= deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int runDeliver(const std::string& guid) {
    FakeHost host(libraryEntryPoints());
    corvane_IngestInstance* instance = start(guid);
    if (instance == nullptr) return 1;
    corvane_online();

    // The orphan instance drains the folders of ended processes one by one and deletes each; the flush then
    // sends what the instance's own folder holds.
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryDeadline;
    while (instanceFolders(guid) > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    say("flushed " + std::to_string(flush(instance)));
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        if (!host.waitForCompletion(i)) continue;
        const HostRequest request = host.request(i);
        if (*request.completion != CORVANE_HTTP_ERROR_NONE || request.verb != CORVANE_HTTP_VERB_POST) continue;
        for (const long long n : postedNumbers(request.body)) say("n " + std::to_string(n));
    }
    say("folders " + std::to_string(instanceFolders(guid)));

    corvane_ingest_stop(instance);
    corvane_offline();
    host.join();
    say("stopped");
    return 0;
}

int runMapping(const std::string& guid, const std::string& tag, long long count) {
    corvane_setLogLevel(CORVANE_LOG_ERROR);
    corvane_setLogCallback(&logToStandardError);
    const std::string mapping = lumoMappingOf(tag);
    for (long long n = 0; n < count; ++n) {
        if (const int result = corvane_setLumoMapping(guid.c_str(), mapping.c_str())) {
            say("failed " + std::to_string(n) + " " + std::to_string(result));
        }
    }
    say("written");
    return 0;
}

// Lets threads go at one moment, once all of them are there. A mutex and a condition rather than std::latch,
// whose atomic wait on the Windows target's runtime can miss its wake-up.
class StartingLine {
public:
    explicit StartingLine(std::size_t threads) : waiting_(threads) {}

    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        if (--waiting_ == 0) all_.notify_all();
        all_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    std::size_t waiting_;
};

int runFirstConversions(long long rules, const std::vector<std::string>& guids) {
    corvane_setLogLevel(CORVANE_LOG_ERROR);
    corvane_setLogCallback(&logToStandardError);
    std::string mapping = "CONFIG,IN_action,OUT_event.type\n";
    for (long long rule = 0; rule < rules; ++rule) mapping += ",z" + std::to_string(rule) + "(a|b)?,t\n";
    for (const auto& guid : guids) {
        if (const int result = corvane_setLumoMapping(guid.c_str(), mapping.c_str())) {
            say("failed " + std::to_string(result));
            return 1;
        }
    }
    std::vector<std::string> results(guids.size());
    StartingLine start(guids.size());
    {
        std::vector<std::jthread> hosts;
        for (std::size_t i = 0; i < guids.size(); ++i) {
            hosts.emplace_back([&, i] {
                start.arriveAndWait();
                char* output = nullptr;
                const int result = corvane_lumoToIngestSDM(guids[i].c_str(), R"({"action":"z7a"})", &output);
                results[i] = "converted " + std::to_string(result) + " " + (output != nullptr ? output : "");
                corvane_release(output);
            });
        }
    }
    for (const auto& line : results) say(line);
#ifndef _WIN32
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) say("peak " + std::to_string(usage.ru_maxrss));
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "submit" && argc == 6) {
            configure(argv[2], argv[3]);
            return runSubmit(argv[2], std::stoll(argv[4]), std::stoll(argv[5]));
        }
        if (mode == "deliver" && argc == 4) {
            configure(argv[2], argv[3]);
            return runDeliver(argv[2]);
        }
        if (mode == "mapping" && argc == 5) return runMapping(argv[2], argv[3], std::stoll(argv[4]));
        if (mode == "first-conversions" && argc >= 4) {
            return runFirstConversions(std::stoll(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "event_child: %s\n", e.what());
        return 3;
    }
    std::fprintf(stderr,
                 "usage: event_child submit GUID ROTATION FIRST COUNT | event_child deliver GUID ROTATION | "
                 "event_child mapping GUID TAG COUNT | event_child first-conversions RULES GUID...\n");
    return 2;
}
