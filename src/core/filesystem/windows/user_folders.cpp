#include "core/filesystem/user_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "core/filesystem/filesystem.h"

namespace corvane::platform {

namespace {

std::wstring getKnownFolder(const KNOWNFOLDERID& id, std::string& failure) {
    PWSTR folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &folder);
    std::wstring text;
    if (SUCCEEDED(result)) {
        text = folder;
    } else {
        failure = "SHGetKnownFolderPath failed with " + std::to_string(static_cast<long>(result));
    }
    // The buffer is the caller's to free on failure as well.
    ::CoTaskMemFree(folder);
    return text;
}

}  // namespace

Path userDataFolder(std::string& failure) {
    return Path(getKnownFolder(FOLDERID_RoamingAppData, failure));
}

// Windows keeps logs below the temporary directory, which reports its own failure.
Path userLogBaseFolder(std::string& /*failure*/) {
    return Filesystem::getTempDirectory();
}

}  // namespace corvane::platform
