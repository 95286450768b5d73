#include <filesystem>

#include "core/filesystem/filesystem.h"
#include "core/filesystem/user_folders.h"
#include "core/logging/log.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "fs";

constexpr const char* kAppFolder = "com.mervo.corvane";
constexpr const char* kVendorFolder = "Mervo";

}  // namespace

Path Filesystem::getDataPath(bool create) {
    Path path = getAppDataPath() / kAppFolder;
    if (create) makeDirectories(path);
    return path;
}

Path Filesystem::getCachePath(bool create) {
    Path path = getTempBasePath() / kVendorFolder / kAppFolder;
    if (create) makeDirectories(path);
    return path;
}

Path Filesystem::getAppDataPath() {
    std::string failure;
    Path folder = platform::userDataFolder(failure);
    if (!failure.empty()) CORVANE_LOG(error, "%s", failure.c_str());
    return folder;
}

Path Filesystem::getTempBasePath() {
    std::string failure;
    Path folder = platform::userLogBaseFolder(failure);
    if (!failure.empty()) CORVANE_LOG(error, "%s", failure.c_str());
    return folder;
}

Path Filesystem::getTempDirectory() {
    try {
        return Path(std::filesystem::temp_directory_path());
    } catch (const std::filesystem::filesystem_error& e) {
        CORVANE_SLOG(error, "Error getting temporary directory " << e.what());
        return Path();
    }
}

Path getDataSubfolder(const std::string& name, bool create) {
    Path folder = Filesystem::getDataPath(false) / name;
    if (create) Filesystem::makeDirectories(folder);
    return folder;
}

}  // namespace corvane
