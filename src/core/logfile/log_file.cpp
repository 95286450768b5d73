#include "core/logfile/log_file.h"

#include "core/system/clock.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace corvane {
namespace {

// 2023-07-18T09:15:02Z becomes 2023-07-18_09-15-02.
std::string fileStamp(std::chrono::system_clock::time_point now) {
    std::string stamp = formatUtcTimestamp(now);
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    std::replace(stamp.begin(), stamp.end(), 'T', '_');
    return stamp.substr(0, 19);
}

}  // namespace

LogFile::LogFile(Path dir, std::string prefix, std::uint64_t maxSize)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), maxSize_(maxSize) {}

bool LogFile::rotateIfNeeded(std::chrono::system_clock::time_point now) {
    if (!forceRotate_ && stream_.good() && bytesWritten_ <= maxSize_) return false;

    if (stream_.is_open()) stream_.close();
    stream_.clear();
    openNew(now);
    const std::filesystem::path& file = current_.native();
    stream_.open(file, std::ios::out | std::ios::trunc | std::ios::binary);
    if (stream_.is_open()) {
        // Log lines may carry what the host logs; they are the user's alone.
        std::error_code ignored;
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ignored);
    }
    forceRotate_ = false;
    return stream_.is_open() && stream_.good();
}

void LogFile::openNew(std::chrono::system_clock::time_point now) {
    const std::string stamp = fileStamp(now);
    const Path base = dir_ / (prefix_ + "-");
    Path candidate = base + (stamp + ".log");
    for (std::uint64_t counter = 2; candidate.exists(); ++counter) {
        candidate = base + (stamp + "_" + formatCounter(counter) + ".log");
    }
    current_ = std::move(candidate);
    bytesWritten_ = 0;
}

void LogFile::write(const std::string& line) {
    stream_.write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_.put('\n');
    stream_.flush();
    bytesWritten_ += line.size() + 1;
}

std::string formatCounter(std::uint64_t counter) {
    std::string digits = std::to_string(counter);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return digits;
}

}  // namespace corvane
