// A host that loads the library itself, which talks to its test through its arguments, one line of standard output
// per fact (flushed at once) and its exit code.
//
//   unloading_host SEED FLUSH_ON_STOP CYCLES GUID...
//       CYCLES times: loads the library, runs a busy session over the configurations (see runBusySession), with
//       "reserved.event.flushOnStopEnabled" set when FLUSH_ON_STOP is 1, and unloads the library while the
//       instances run, their timers are armed and the host holds requests unanswered; prints "unloaded MS" with
//       the milliseconds the unload took. Then checks for a while that the library is gone for good: no longer
//       mapped, none of its threads left, none of the host's callbacks called ("late ..."). Prints "done" at the
//       end and returns 0.
//
//   unloading_host flush-in-completion WHEN GUID STOPPED_GUID
//       Loads the library, starts an instance of each configuration and unloads the library while STOPPED_GUID's
//       instance, stopped with a callback, waits in its flush on stop, and GUID's instance runs a flush whose
//       completion flushes it again, synchronously. WHEN "waiting": the completion waits in that flush as the
//       unload begins; "at-unload": the unload ends the first flush, whose completion then flushes. The host holds
//       every post. Prints "completion flushed N" with the result of the completion's flush, "stop called back N",
//       "unloaded MS", and "done" once the library is gone for good.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "leaving_work.h"

namespace {

using namespace corvane::test;
using namespace std::chrono_literals;

constexpr auto kRunOn = 300ms;
// A thread that the unload joined may linger a moment in the process's list.
constexpr auto kThreadsSettle = 200ms;

// The library file: beside the program on Windows, where the build put it elsewhere.
std::filesystem::path libraryFile() {
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path() / "corvane.dll";
#else
    return CORVANE_LIBRARY_FILE;
#endif
}

// The library, loaded by the host until it unloads it.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::filesystem::path& file) : file_(file) {
#ifdef _WIN32
        handle_ = ::LoadLibraryW(file.wstring().c_str());
#else
        handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (handle_ == nullptr) throw std::runtime_error("cannot load " + file.string());
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    template <typename Function>
    void resolve(Function& slot, const char* name) const {
#ifdef _WIN32
        slot = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(handle_, name)));
#else
        slot = reinterpret_cast<Function>(::dlsym(handle_, name));
#endif
        if (slot == nullptr) throw std::runtime_error(std::string("no export ") + name);
    }

    void unload() {
#ifdef _WIN32
        ::FreeLibrary(handle_);
#else
        ::dlclose(handle_);
#endif
        handle_ = nullptr;
    }

    // Whether the file is still mapped into the process.
    bool mapped() const {
#ifdef _WIN32
        return ::GetModuleHandleW(file_.wstring().c_str()) != nullptr;
#else
        void* again = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (again != nullptr) ::dlclose(again);
        return again != nullptr;
#endif
    }

private:
    std::filesystem::path file_;
#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
};

HostLibrary resolve(const LoadedLibrary& loaded) {
    HostLibrary library;
    loaded.resolve(library.init, "corvane_init");
    loaded.resolve(library.setLogCallback, "corvane_setLogCallback");
    loaded.resolve(library.setLogLevel, "corvane_setLogLevel");
    loaded.resolve(library.setConfig, "corvane_setConfig");
    loaded.resolve(library.setIngestConfig, "corvane_setIngestConfig");
    loaded.resolve(library.setAccessToken, "corvane_setAccessToken");
    loaded.resolve(library.online, "corvane_online");
    loaded.resolve(library.start, "corvane_ingest_start");
    loaded.resolve(library.stop, "corvane_ingest_stop");
    loaded.resolve(library.stopAsync, "corvane_ingest_stop_v2");
    loaded.resolve(library.flush, "corvane_ingest_flush");
    loaded.resolve(library.submitEvent, "corvane_ingest_submitEvent");
    HostEntryPoints& http = library.http;
    loaded.resolve(http.setNewSessionCallback, "corvane_http_setNewSessionCallback");
    loaded.resolve(http.setDeleteSessionCallback, "corvane_http_setDeleteSessionCallback");
    loaded.resolve(http.setSendRequestCallback, "corvane_http_setSendRequestCallback");
    loaded.resolve(http.setCancelRequestCallback, "corvane_http_setCancelRequestCallback");
    loaded.resolve(http.onRequestHeaders, "corvane_http_onRequestHeaders");
    loaded.resolve(http.onRequestBodyLength, "corvane_http_onRequestBodyLength");
    loaded.resolve(http.onRequestBody, "corvane_http_onRequestBody");
    loaded.resolve(http.onResponseStatus, "corvane_http_onResponseStatus");
    loaded.resolve(http.onResponseHeaders, "corvane_http_onResponseHeaders");
    loaded.resolve(http.onResponseBody, "corvane_http_onResponseBody");
    loaded.resolve(http.onCompletion, "corvane_http_onCompletion");
    return library;
}

// The threads of the process, where the platform tells them cheaply.
std::optional<std::size_t> threadCount() {
#ifdef _WIN32
    return std::nullopt;
#else
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return error ? std::nullopt : std::optional<std::size_t>(count);
#endif
}

// Keeps the process busy for a while after the unload, watching for anything of the library that is left.
void runOn(const LoadedLibrary& library, std::optional<std::size_t> threadsBefore) {
    if (library.mapped()) say("failed still mapped");
    const auto start = std::chrono::steady_clock::now();
    bool threadsSettled = !threadsBefore;
    while (std::chrono::steady_clock::now() - start < kRunOn) {
        // Fresh allocations over the memory that the library gave back.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (std::size_t size = 16; size < 65536; size *= 2) blocks.push_back(std::make_unique<char[]>(size));
        if (!threadsSettled) {
            threadsSettled = threadCount() == threadsBefore;
            if (!threadsSettled && std::chrono::steady_clock::now() - start > kThreadsSettle) {
                say("failed threads " + std::to_string(threadCount().value_or(0)) + " of " +
                    std::to_string(*threadsBefore));
                threadsSettled = true;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
}

// What the completion below uses, and the number of requests sent before its own flush, once it has begun.
const HostLibrary* completionLibrary = nullptr;
FakeHost* completionHost = nullptr;
std::atomic<std::size_t> sentBeforeTheCompletionFlushed{0};
std::atomic<bool> completionFlushes{false};

// Flushes its instance again, synchronously, while the host holds what it sends.
void flushAgain(corvane_IngestInstance* instance, int, void*) {
    completionHost->setScript({.delivery = Delivery::held, .cancelDelivery = Delivery::inCall});
    // An unload that has begun may have taken the handle away (CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND).
    const int result = completionLibrary->submitEvent(instance, R"({"event.type":"late"})", 1, 0, -1);
    if (result != 0 && result != CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND) {
        say("failed submit in the completion " + std::to_string(result));
    }
    sentBeforeTheCompletionFlushed = completionHost->requestCount();
    completionFlushes = true;
    say("completion flushed " + std::to_string(completionLibrary->flush(instance, nullptr, nullptr)));
}

void onStopped(corvane_IngestInstance*, int code, void*) {
    say("stop called back " + std::to_string(code));
}

// An instance of the configuration, online with its queues empty; null when it cannot start.
corvane_IngestInstance* startQuiet(const HostLibrary& library, const std::string& guid, bool flushOnStop) {
    library.setConfig(guid.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "3600000");
    library.setConfig(guid.c_str(), CORVANE_CONFIG_CONSENT, "false");
    library.setConfig(guid.c_str(), CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED, flushOnStop ? "true" : "false");
    corvane_IngestInstance* instance = nullptr;
    if (const int result = library.start(guid.c_str(), nullptr, nullptr, &instance)) {
        say("failed start " + std::to_string(result));
        return nullptr;
    }
    // Once its "init" event has gone, the instance is online and its queues are empty.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (library.flush(instance, nullptr, nullptr) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return instance;
}

int unloadWhileACompletionFlushes(bool completionWaits, const std::string& guid, const std::string& stoppedGuid) {
    LoadedLibrary loaded(libraryFile());
    static const HostLibrary library = resolve(loaded);
    completionLibrary = &library;
    // Never destroyed, since a host removes its callbacks from the library.
    static FakeHost* const host = new FakeHost(library.http);
    completionHost = host;
    library.online();
    corvane_IngestInstance* const instance = startQuiet(library, guid, false);
    corvane_IngestInstance* const stopped = startQuiet(library, stoppedGuid, true);
    if (instance == nullptr || stopped == nullptr) return 1;

    library.submitEvent(instance, R"({"event.type":"first"})", 1, 0, -1);
    if (completionWaits) {
        library.flush(instance, &flushAgain, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!completionFlushes && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        if (!host->waitForRequests(sentBeforeTheCompletionFlushed + 1))
            say("failed the completion's flush posts nothing");
    } else {
        host->setScript({.delivery = Delivery::held, .cancelDelivery = Delivery::inCall});
        const std::size_t before = host->requestCount();
        library.flush(instance, &flushAgain, nullptr);
        if (!host->waitForRequests(before + 1)) say("failed the first flush posts nothing");
    }
    const std::size_t posted = host->requestCount();
    library.submitEvent(stopped, R"({"event.type":"left"})", 1, 0, -1);
    library.stopAsync(stopped, &onStopped, nullptr);
    if (!host->waitForRequests(posted + 1)) say("failed the flush on stop posts nothing");
    // The host makes no call into a library that it unloads.
    host->join();

    const auto start = std::chrono::steady_clock::now();
    loaded.unload();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    markLibraryGone(true);
    say("unloaded " + std::to_string(took.count()));
    runOn(loaded, std::nullopt);
    say("done");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 4 && arguments[0] == "flush-in-completion") {
        try {
            return unloadWhileACompletionFlushes(arguments[1] == "waiting", arguments[2], arguments[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unloading_host: %s\n", e.what());
            return 3;
        }
    }
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: unloading_host SEED FLUSH_ON_STOP CYCLES GUID...\n");
        return 2;
    }
    try {
        WorkPlan plan;
        plan.seed = std::stoull(arguments[0]);
        plan.flushOnStop = arguments[1] == "1";
        const int cycles = std::stoi(arguments[2]);
        plan.guids.assign(arguments.begin() + 3, arguments.end());

        // Hosts of unloaded libraries: never destroyed, since a host removes its callbacks from the library.
        static auto* const hosts = new std::vector<FakeHost*>;
        // A first thread of the host's own, so that what a runtime starts along with the first thread is counted.
        std::thread([] {}).join();
        const std::optional<std::size_t> threadsBefore = threadCount();
        for (int cycle = 0; cycle < cycles; ++cycle) {
            LoadedLibrary loaded(libraryFile());
            const HostLibrary library = resolve(loaded);
            FakeHost* host = hosts->emplace_back(new FakeHost(library.http));
            plan.firstNumber = runBusySession(library, *host, plan);
            ++plan.seed;
            // The host makes no call into a library that it unloads.
            host->join();

            const auto start = std::chrono::steady_clock::now();
            loaded.unload();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            markLibraryGone(true);
            say("unloaded " + std::to_string(took.count()));
            host->join();
            runOn(loaded, threadsBefore);
            markLibraryGone(false);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unloading_host: %s\n", e.what());
        return 3;
    }
    say("done");
    return 0;
}
