#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/filesystem/filesystem.h"
#include "core/system/uuid.h"
#include "support/temp_home.h"

namespace corvane::test {

// A configuration of its own for one test, with its storage below a fresh data root where the platform lets
// tests move the root (Linux), and below the user's data root otherwise. Its folder goes when the test ends.
class DataHome {
public:
    DataHome() : configGuid_(generateUUID()) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        set(root_.path().string());
    }
    ~DataHome() {
        std::error_code ignored;
        std::filesystem::remove_all(configFolder().native(), ignored);
        previous_ ? set(*previous_) : unset();
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

    const std::string& configGuid() const { return configGuid_; }
    Path configFolder() const { return Filesystem::getDataPath(false) / configGuid_; }
    // "v1", which holds the numbered instance folders.
    Path versionFolder() const { return configFolder() / "v1"; }
    Path instanceFolder(const std::string& name) const { return versionFolder() / name; }

    Path makeFolder(const std::string& name) const {
        std::filesystem::create_directories(instanceFolder(name).native());
        return instanceFolder(name);
    }

private:
    static void set(const std::string& value) {
#ifdef _WIN32
        _putenv_s("XDG_DATA_HOME", value.c_str());
#else
        ::setenv("XDG_DATA_HOME", value.c_str(), 1);
#endif
    }
    static void unset() {
#ifdef _WIN32
        _putenv_s("XDG_DATA_HOME", "");
#else
        ::unsetenv("XDG_DATA_HOME");
#endif
    }

    TempDir root_;
    std::optional<std::string> previous_;
    std::string configGuid_;
};

}  // namespace corvane::test
