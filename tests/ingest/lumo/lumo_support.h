#pragma once

#include <filesystem>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace corvane::test {

// A configuration of its own for one test, with the library's data root in a fresh folder where the platform
// lets the environment choose it. Its data folder is removed at the end either way.
class LumoConfig {
public:
    LumoConfig();
    ~LumoConfig();
    LumoConfig(const LumoConfig&) = delete;
    LumoConfig& operator=(const LumoConfig&) = delete;

    const std::string& guid() const { return guid_; }
    std::filesystem::path folder() const;
    std::filesystem::path mappingFile() const { return folder() / "lumo.csv"; }

private:
    TempDir dataHome_;
    ScopedEnv dataHomeVariable_{"XDG_DATA_HOME", dataHome_.path().string()};
    std::string guid_;
};

// Writes the bytes as they are.
void writeBytes(const std::filesystem::path& path, const std::string& bytes);
std::string readBytes(const std::filesystem::path& path);

}  // namespace corvane::test
