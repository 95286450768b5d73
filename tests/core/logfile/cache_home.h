#pragma once

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace corvane::test {

// Points the base of the library's log folder at a fresh folder for one test: the cache home on Linux, the
// temporary directory on Windows.
class CacheHome {
public:
    const std::filesystem::path& base() const { return base_.path(); }

private:
    TempDir base_;
    ScopedEnv cacheHome_{"XDG_CACHE_HOME", base_.path().string()};
    ScopedEnv tmp_{"TMP", base_.path().string()};
    ScopedEnv temp_{"TEMP", base_.path().string()};
};

}  // namespace corvane::test
