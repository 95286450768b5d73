#include "core/filesystem/make_directory.h"

#include <windows.h>

namespace corvane::platform {

// A new folder inherits the access list of its parent, which below the user's profile is the user's own.
bool makeDirectory(const Path& path, std::error_code& error) {
    error.clear();
    if (::CreateDirectoryW(path.native().c_str(), nullptr)) return true;
    const DWORD failure = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.native().c_str());
    if (failure == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    error.assign(static_cast<int>(failure), std::system_category());
    return false;
}

}  // namespace corvane::platform
