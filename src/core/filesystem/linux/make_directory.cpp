#include "core/filesystem/make_directory.h"

#include <sys/stat.h>
#include <cerrno>

namespace corvane::platform {

bool makeDirectory(const Path& path, std::error_code& error) {
    error.clear();
    if (::mkdir(path.native().c_str(), S_IRWXU) == 0) return true;
    const int failure = errno;
    struct stat existing {};
    if (failure == EEXIST && ::stat(path.native().c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return false;
    error.assign(failure, std::system_category());
    return false;
}

}  // namespace corvane::platform
