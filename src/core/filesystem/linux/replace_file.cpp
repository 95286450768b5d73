#include "core/filesystem/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace corvane::platform {

const std::string_view kTextLineEnd = "\n";

std::uint64_t processId() {
    return static_cast<std::uint64_t>(::getpid());
}

bool processMayRun(std::uint64_t id) {
    // No process has a number beyond what a pid holds; 0 would name this process's group.
    if (id == 0) return true;
    if (id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    // A process of another user answers that it may not be signalled: it runs.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

std::error_code replaceFile(const Path& from, const Path& to) {
    if (::rename(from.native().c_str(), to.native().c_str()) != 0) return {errno, std::system_category()};
    // The new name lives in the folder, which must reach the device too.
    const int folder = ::open(to.parentPath().native().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return {};
    int result;
    do {
        result = ::fsync(folder);
    } while (result != 0 && errno == EINTR);
    ::close(folder);
    return {};
}

}  // namespace corvane::platform
