#include <charconv>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/filesystem/file.h"
#include "core/filesystem/filesystem.h"
#include "core/filesystem/replace_file.h"
#include "core/logging/log.h"
#include "core/system/uuid.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "fs";

// A staging name taken by another file is passed over, this many times.
constexpr int kStagingAttempts = 16;
constexpr std::string_view kStagingSuffix = ".tmp";

// The staging files of this process's writes in progress: of the staging files that carry this process's number,
// the others were left by an earlier process that had the same number.
class OwnStagingFiles {
public:
    void add(const Path& path) {
        std::lock_guard lock(mutex_);
        paths_.insert(path.toString());
    }
    void remove(const Path& path) {
        std::lock_guard lock(mutex_);
        paths_.erase(path.toString());
    }
    bool contains(const Path& path) const {
        std::lock_guard lock(mutex_);
        return paths_.contains(path.toString());
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> paths_;
};

OwnStagingFiles& ownStagingFiles() {
    static OwnStagingFiles files;
    return files;
}

// Whether the staging file `name` (prefix, process number, '-', random part, suffix) belongs to no write that may
// still be going on: its process has ended, or it is this process and the write is none of its own in progress.
// A file time tells nothing here: a clock set back, or a tree copied with its times, makes a live file look old.
bool abandoned(const Path& staged, std::string_view number) {
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
    if (error != std::errc() || end != number.data() + number.size()) return false;
    if (id == platform::processId()) return !ownStagingFiles().contains(staged);
    return !platform::processMayRun(id);
}

// A name beside `path` that no other writer uses. The random part keeps it so also where every start of the
// program has the same process number, as the first process of a container does, and its earlier runs left their
// staging files behind.
Path stagingPath(const Path& path) {
    std::string random = generateUUID();
    std::erase(random, '-');
    // Appended piece by piece: GCC 12 at -O3 takes a literal prepended to a temporary for an overlapping copy.
    std::string suffix = ".";
    suffix += std::to_string(platform::processId());
    suffix += '-';
    suffix += random;
    suffix += kStagingSuffix;
    return path + suffix;
}

// Removes the staging files of `path` whose writers are gone. Another writer's file may go between the listing
// and a look at it, which is no failure.
void removeAbandonedStagingFiles(const Path& path) {
    const std::string prefix = path.filename() + ".";
    const Path folder = path.parentPath();
    std::vector<Path> abandonedFiles;
    Filesystem::listDirectory(folder, [&](const std::string& name) {
        if (name.size() > prefix.size() + kStagingSuffix.size() && name.starts_with(prefix) &&
            name.ends_with(kStagingSuffix)) {
            const std::string_view rest = std::string_view(name).substr(prefix.size());
            const auto dash = rest.find('-');
            const Path staged = folder / name;
            if (dash != std::string_view::npos && abandoned(staged, rest.substr(0, dash))) {
                abandonedFiles.push_back(staged);
            }
        }
        return true;
    });
    for (const auto& staged : abandonedFiles) {
        CORVANE_SLOG(info, "Removing the abandoned file " << staged.toString());
        std::error_code ignored;
        std::filesystem::remove(staged.native(), ignored);
    }
}

}  // namespace

std::string platform::withTextLineEnds(std::string_view text) {
    if (kTextLineEnd == "\n") return std::string(text);
    std::string converted;
    converted.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            converted += kTextLineEnd;
        } else {
            converted += c;
        }
    }
    return converted;
}

bool Filesystem::replaceTextFile(const Path& path, std::string_view text) {
    const std::string bytes = platform::withTextLineEnds(text);
    Path staged;
    File file;
    std::error_code error;
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        staged = stagingPath(path);
        // Known as this write's before it exists, so that no other thread's clean-up takes it.
        ownStagingFiles().add(staged);
        error = file.open(staged, File::Mode::createNew);
        if (error != std::errc::file_exists) break;
        ownStagingFiles().remove(staged);
    }
    const bool created = !error;
    if (!error) error = file.write(0, bytes.data(), bytes.size());
    if (!error) error = file.sync();
    file.close();
    if (!error) error = platform::replaceFile(staged, path);
    if (!error) {
        ownStagingFiles().remove(staged);
        removeAbandonedStagingFiles(path);
        return true;
    }

    CORVANE_SLOG(error, "Replacing " << path.toString() << " failed with error: " << error.message());
    if (created) {
        std::error_code ignored;
        std::filesystem::remove(staged.native(), ignored);
    }
    ownStagingFiles().remove(staged);
    return false;
}

}  // namespace corvane
