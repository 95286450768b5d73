#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/filesystem/file.h"
#include "core/filesystem/filesystem.h"
#include "core/filesystem/replace_file.h"
#include "core/logging/log.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "fs";

// A staging name taken by a file that an ended process left behind is passed over, this many times.
constexpr int kStagingAttempts = 16;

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

// A name beside `path` that no other writer uses: other processes have other numbers, and each write of this
// process takes the next count.
Path stagingPath(const Path& path) {
    static std::atomic<std::uint64_t> count{0};
    // Appended piece by piece: GCC 12 at -O3 takes a literal prepended to a temporary for an overlapping copy.
    std::string suffix = ".";
    suffix += std::to_string(platform::processId());
    suffix += '-';
    suffix += std::to_string(count++);
    suffix += ".tmp";
    return path + suffix;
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
    if (!error) return true;

    CORVANE_SLOG(error, "Replacing " << path.toString() << " failed with error: " << error.message());
    if (created) {
        std::error_code ignored;
        std::filesystem::remove(staged.native(), ignored);
    }
    return false;
}

}  // namespace corvane
