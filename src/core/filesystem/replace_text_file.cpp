#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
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
// A write takes moments; a staging file this old was left by a writer that ended before its rename.
constexpr auto kAbandonedAfter = std::chrono::hours(24);
constexpr std::string_view kStagingSuffix = ".tmp";

std::string platformText(std::string_view text) {
    if (platform::kTextLineEnd == "\n") return std::string(text);
    std::string converted;
    converted.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            converted += platform::kTextLineEnd;
        } else {
            converted += c;
        }
    }
    return converted;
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

// Removes the staging files of `path` that writers left more than a day ago. Another writer's file may go between
// the listing and a look at it, which is no failure.
void removeAbandonedStagingFiles(const Path& path) {
    const std::string prefix = path.filename() + ".";
    const Path folder = path.parentPath();
    const auto abandonedBefore = std::filesystem::file_time_type::clock::now() - kAbandonedAfter;
    std::vector<Path> abandoned;
    Filesystem::listDirectory(folder, [&](const std::string& name) {
        if (name.size() > prefix.size() + kStagingSuffix.size() && name.starts_with(prefix) &&
            name.ends_with(kStagingSuffix)) {
            const Path staged = folder / name;
            std::error_code unknown;
            const auto written = std::filesystem::last_write_time(staged.native(), unknown);
            if (!unknown && written < abandonedBefore) abandoned.push_back(staged);
        }
        return true;
    });
    for (const auto& staged : abandoned) {
        CORVANE_SLOG(info, "Removing the abandoned file " << staged.toString());
        std::error_code ignored;
        std::filesystem::remove(staged.native(), ignored);
    }
}

}  // namespace

bool Filesystem::replaceTextFile(const Path& path, std::string_view text) {
    const std::string bytes = platformText(text);
    Path staged;
    File file;
    std::error_code error;
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        staged = stagingPath(path);
        error = file.open(staged, File::Mode::createNew);
        if (error != std::errc::file_exists) break;
    }
    const bool created = !error;
    if (!error) error = file.write(0, bytes.data(), bytes.size());
    if (!error) error = file.sync();
    file.close();
    if (!error) error = platform::replaceFile(staged, path);
    if (!error) {
        removeAbandonedStagingFiles(path);
        return true;
    }

    CORVANE_SLOG(error, "Replacing " << path.toString() << " failed with error: " << error.message());
    if (created) {
        std::error_code ignored;
        std::filesystem::remove(staged.native(), ignored);
    }
    return false;
}

}  // namespace corvane
