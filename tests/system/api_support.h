#pragma once

// What the tests of the exports share: a temporary home for the process, fresh configuration GUIDs, the
// library's log lines as the host's log callback receives them, instances that stop when the test ends, and a
// flush once the instance is online.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "corvane/corvane.h"
#include "support/fresh_guid.h"
#include "support/scoped_env.h"
#include "support/wait.h"

namespace corvane::test {

namespace detail {

// Data and logs go below one folder for the whole process, made before the first export runs and removed at
// exit, after the library's session (made later) has gone. Windows keeps them in the roaming application data
// folder, which no variable moves; there each test removes the folders of its own configurations.
class ProcessHome {
public:
    ProcessHome() {
        std::error_code ignored;
        path_ = std::filesystem::temp_directory_path() / ("corvane-system-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_, ignored);
        setEnvironment("HOME", path_.string());
        setEnvironment("XDG_DATA_HOME", (path_ / "data").string());
        setEnvironment("XDG_CACHE_HOME", (path_ / "cache").string());
        // The level is the tests' to choose.
        setEnvironment("CORVANE_CONFIG_RESERVED_LOG_LEVEL", std::nullopt);
    }
    ~ProcessHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::filesystem::path path_;
};

}  // namespace detail

// Call before the first export of a test.
inline void useProcessHome() {
    static detail::ProcessHome home;
}

// The library's data folder.
inline std::filesystem::path dataRoot() {
#ifdef _WIN32
    const char* base = std::getenv("APPDATA");
#else
    const char* base = std::getenv("XDG_DATA_HOME");
#endif
    return std::filesystem::path(base != nullptr ? base : ".") / "com.mervo.corvane";
}

// One line as the host's log callback received it.
struct HostLogLine {
    int level = 0;
    std::string module;
    std::string text;     // the formatted line: time, thread, level, module, message and origin
    std::string message;  // the message alone
};

// "<time>: t=<thread>: <level>: <module>: <message> (<function>.<file>.<line>)"
inline std::string messageOf(const std::string& text) {
    std::size_t start = 0;
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
        start = text.find(": ", start);
        if (start != std::string::npos) start += 2;
    }
    const std::size_t end = text.rfind(" (");
    if (start == std::string::npos || end == std::string::npos || end < start) return text;
    return text.substr(start, end - start);
}

// Records what the library logs from construction on, at every level. The callback stays installed after the
// recorder goes, since the library keeps one, but records nothing more.
class LogRecorder {
public:
    LogRecorder() {
        useProcessHome();
        {
            std::lock_guard lock(state().mutex);
            state().lines.clear();
            state().recording = true;
        }
        corvane_setLogLevel(CORVANE_LOG_TRACE);
        corvane_setLogCallback(&record);
    }
    ~LogRecorder() {
        std::lock_guard lock(state().mutex);
        state().recording = false;
        state().lines.clear();
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<HostLogLine> lines() const {
        std::lock_guard lock(state().mutex);
        return state().lines;
    }

    // The lines that contain `text`.
    std::vector<HostLogLine> find(const std::string& text) const {
        std::vector<HostLogLine> found;
        for (auto& line : lines()) {
            if (line.text.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    bool contains(const std::string& text) const { return !find(text).empty(); }

    // Whether a line of that level and module has exactly that message.
    bool has(int level, const std::string& module, const std::string& message) const {
        for (auto& line : lines()) {
            if (line.level == level && line.module == module && line.message == message) return true;
        }
        return false;
    }

    // The messages of one module, in the order they were logged.
    std::vector<std::string> messages(const std::string& module) const {
        std::vector<std::string> found;
        for (auto& line : lines()) {
            if (line.module == module) found.push_back(line.message);
        }
        return found;
    }

    void clear() {
        std::lock_guard lock(state().mutex);
        state().lines.clear();
    }

private:
    struct State {
        std::mutex mutex;
        bool recording = false;
        std::vector<HostLogLine> lines;
    };

    static State& state() {
        static State shared;
        return shared;
    }

    static void record(int level, const char* module, const char* line) {
        std::lock_guard lock(state().mutex);
        if (state().recording) state().lines.push_back({level, module, line, messageOf(line)});
    }
};

// An instance of a fresh configuration (or of `guid`), stopped when the test ends if the test did not stop it.
// On Windows its data folder goes with it.
class StartedInstance {
public:
    explicit StartedInstance(std::string guid = freshGuid(), const char* commonData = nullptr,
                             corvane_ingest_ErrorCallback errorCallback = nullptr)
        : guid_(std::move(guid)) {
        useProcessHome();
        result_ = corvane_ingest_start(guid_.c_str(), commonData, errorCallback, &handle_);
    }
    ~StartedInstance() {
        if (handle_ != nullptr) corvane_ingest_stop(handle_);
        std::error_code ignored;
        std::filesystem::remove_all(dataRoot() / guid_, ignored);
    }
    StartedInstance(const StartedInstance&) = delete;
    StartedInstance& operator=(const StartedInstance&) = delete;

    int result() const { return result_; }
    corvane_IngestInstance* handle() const { return handle_; }
    const std::string& guid() const { return guid_; }

    // Stops it now, with the export's result.
    int stop() { return corvane_ingest_stop(std::exchange(handle_, nullptr)); }

private:
    std::string guid_;
    corvane_IngestInstance* handle_ = nullptr;
    int result_ = -1;
};

// A synchronous flush, made again while it is refused because the instance has not yet seen the session go
// online (CORVANE_ERROR_PRECONDITION_FAILED): the result of the first that got past that, or the last refusal.
inline int flushOnceOnline(corvane_IngestInstance* instance,
                           std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    int result = CORVANE_ERROR_PRECONDITION_FAILED;
    waitUntil(
        [&] {
            result = corvane_ingest_flush(instance, nullptr, nullptr);
            return result != CORVANE_ERROR_PRECONDITION_FAILED;
        },
        deadline);
    return result;
}

}  // namespace corvane::test
