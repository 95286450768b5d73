#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/filesystem/directory_listing.h"
#include "core/filesystem/file.h"
#include "core/filesystem/filesystem.h"
#include "core/filesystem/make_directory.h"
#include "core/logging/log.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "fs";

namespace stdfs = std::filesystem;

bool isDotName(const std::string& name) {
    return name == "." || name == "..";
}

// Makes the missing folders from the top down, each with the platform's private permissions (a single
// create of the whole tree would give the parents default ones). Throws filesystem_error on the first
// failure.
bool makeTree(const Path& path) {
    if (stdfs::is_directory(stdfs::status(path.native()))) return false;
    const Path parent = path.parentPath();
    // A trailing separator names the folder before it.
    if (!path.native().has_filename()) return parent != path && makeTree(parent);
    if (!parent.native().empty()) makeTree(parent);
    std::error_code error;
    const bool made = platform::makeDirectory(path, error);
    if (error) throw stdfs::filesystem_error("cannot create directories", path.native(), error);
    return made;
}

// Removes the path and what lies below it, the entries by name before their folder: a folder held by a
// lock cannot be removed through a handle of its own, but its entries and then the empty folder can.
// Symbolic links are removed, never followed. Throws filesystem_error on the first failure.
void removeTree(const Path& path) {
    const stdfs::file_status status = stdfs::symlink_status(path.native());
    if (!stdfs::exists(status)) return;
    if (stdfs::is_directory(status)) {
        std::vector<std::string> names;
        platform::DirectoryListing listing(path);
        for (std::string name; listing.next(name);) {
            if (!isDotName(name)) names.push_back(name);
        }
        if (listing.error()) throw stdfs::filesystem_error("cannot remove all", path.native(), listing.error());
        for (const std::string& name : names) removeTree(path / name);
    }
    stdfs::remove(path.native());
}

}  // namespace

bool Filesystem::makeDirectories(const Path& path) {
    try {
        return makeTree(path);
    } catch (const stdfs::filesystem_error& e) {
        CORVANE_SLOG(error, "Creating directories at " << path.toString() << " failed with error: " << e.what());
        return false;
    }
}

bool Filesystem::remove(const Path& path) {
    try {
        if (const std::error_code fault = injectedFileFault(FileOperation::remove, path, 0)) {
            throw stdfs::filesystem_error("injected", path.native(), fault);
        }
        stdfs::remove(path.native());
        return true;
    } catch (const stdfs::filesystem_error& e) {
        CORVANE_SLOG(error, "Deleting " << path.toString() << " failed with error: " << e.what());
        return false;
    }
}

bool Filesystem::removeAll(const Path& path) {
    try {
        removeTree(path);
        return true;
    } catch (const stdfs::filesystem_error& e) {
        CORVANE_SLOG(error, "Deleting " << path.toString() << " recursively failed with error: " << e.what());
        return false;
    }
}

bool Filesystem::resizeFile(const Path& path, std::uint64_t size) {
    if (!path.isRegularFile()) {
        CORVANE_LOG(warn, "source for resizeFile should exist and should be a file");
        return false;
    }
    try {
        stdfs::resize_file(path.native(), size);
        return true;
    } catch (const stdfs::filesystem_error& e) {
        CORVANE_SLOG(error, "Resizing " << path.toString() << " to " << size << " failed with error: " << e.what());
        return false;
    }
}

bool Filesystem::listDirectory(const Path& dir, const std::function<bool(const std::string&)>& callback) {
    platform::DirectoryListing listing(dir);
    if (listing.error()) {
        CORVANE_LOG(error, "FindFirstFile failed: errno=%d path=%s", listing.error().value(), dir.toString().c_str());
        return false;
    }
    for (std::string name; listing.next(name);) {
        // Also hides every other name that begins with a dot.
        if (name.starts_with('.')) continue;
        CORVANE_LOG(debug, "found child: name=%s", name.c_str());
        if (!callback(name)) return true;
    }
    if (listing.error()) {
        CORVANE_LOG(error, "FindNextFile failed: errno=%d path=%s", listing.error().value(), dir.toString().c_str());
        return false;
    }
    return true;
}

}  // namespace corvane
