#pragma once

#include "support/temp_home.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

// Points the base of the library's log folder at a fresh folder for one test: the cache home on Linux, the
// temporary directory on Windows.
class CacheHome {
public:
    CacheHome() {
        for (const char* name : {"XDG_CACHE_HOME", "TMP", "TEMP"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            set(name, base_.path().string());
        }
    }
    ~CacheHome() {
        for (const auto& [name, value] : saved_) value ? set(name, *value) : unset(name);
    }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

    const std::filesystem::path& base() const { return base_.path(); }

private:
    static void set(const std::string& name, const std::string& value) {
#ifdef _WIN32
        _putenv_s(name.c_str(), value.c_str());
#else
        setenv(name.c_str(), value.c_str(), 1);
#endif
    }
    static void unset(const std::string& name) {
#ifdef _WIN32
        _putenv_s(name.c_str(), "");
#else
        unsetenv(name.c_str());
#endif
    }

    TempDir base_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace corvane::test
