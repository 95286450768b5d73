#include "core/filesystem/user_folders.h"

#include <cstdlib>

namespace corvane::platform {

namespace {

// A base directory variable counts only when it holds an absolute path; otherwise the folder below the
// home directory stands in for it.
Path baseDirectory(const char* variable, const char* belowHome, std::string& failure) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return Path(std::string(value));
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        failure = std::string("HOME is not set, so there is no ") + variable;
        return Path();
    }
    return Path(std::string(home)) / belowHome;
}

}  // namespace

Path userDataFolder(std::string& failure) {
    return baseDirectory("XDG_DATA_HOME", ".local/share", failure);
}

Path userLogBaseFolder(std::string& failure) {
    return baseDirectory("XDG_CACHE_HOME", ".cache", failure);
}

}  // namespace corvane::platform
