#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/filesystem/filesystem.h"
#include "core/system/uuid.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace corvane::test {

// A configuration of its own for one test, with its storage below a fresh data root where the platform lets
// tests move the root (Linux), and below the user's data root otherwise. Its folder goes when the test ends.
class DataHome {
public:
    DataHome() : configGuid_(generateUUID()) {}
    // The folder goes while the variable still points at the fresh root.
    ~DataHome() {
        std::error_code ignored;
        std::filesystem::remove_all(configFolder().native(), ignored);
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
    TempDir root_;
    ScopedEnv dataHome_{"XDG_DATA_HOME", root_.path().string()};
    std::string configGuid_;
};

}  // namespace corvane::test
