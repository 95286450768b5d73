#include "core/filesystem/replace_file.h"

#include <windows.h>

#include <chrono>
#include <limits>
#include <thread>

namespace corvane::platform {

namespace {

// Another process that reads the file without allowing its deletion holds off a replacement; such a read is
// short, so the rename is tried again within this time.
constexpr auto kBusyFor = std::chrono::seconds(2);
constexpr auto kBusyPause = std::chrono::milliseconds(2);

// A folder in the file's place is denied as well, and for good.
bool isBusy(DWORD error, const Path& to) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
    if (error != ERROR_ACCESS_DENIED) return false;
    const DWORD attributes = ::GetFileAttributesW(to.native().c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

const std::string_view kTextLineEnd = "\r\n";

std::uint64_t processId() {
    return ::GetCurrentProcessId();
}

bool processMayRun(std::uint64_t id) {
    if (id > (std::numeric_limits<DWORD>::max)()) return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    // A number that names no process is refused as a parameter; one that the user may not open runs.
    if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD exitCode = 0;
    const bool running = !::GetExitCodeProcess(process, &exitCode) || exitCode == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

std::error_code replaceFile(const Path& from, const Path& to) {
    const auto giveUp = std::chrono::steady_clock::now() + kBusyFor;
    while (!::MoveFileExW(from.native().c_str(), to.native().c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        if (!isBusy(error, to) || std::chrono::steady_clock::now() >= giveUp) {
            return {static_cast<int>(error), std::system_category()};
        }
        std::this_thread::sleep_for(kBusyPause);
    }
    return {};
}

}  // namespace corvane::platform
