#include "core/logfile/log_file.h"

#include "core/system/clock.h"

#include <algorithm>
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
    lineTime_ = now;
    if (failedAt_) {
        // A clock set back ends the wait as well.
        if (now >= *failedAt_ && now - *failedAt_ < kRetryAfter) return false;
        failedAt_.reset();
        // A file of its own for every try would leave a pile of empty ones on a full disk.
        if (file_.isOpen() && bytesWritten_ <= maxSize_) return false;
    } else if (!forceRotate_ && bytesWritten_ <= maxSize_) {
        return false;
    }
    return begin(now);
}

bool LogFile::begin(std::chrono::system_clock::time_point now) {
    file_.close();
    openNew(now);
    forceRotate_ = false;
    // Log lines may carry what the host logs: the file is the user's alone.
    if (file_.open(current_, File::Mode::createTruncate)) {
        failedAt_ = now;
        return false;
    }
    return true;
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
    if (failedAt_ || !file_.isOpen()) return;
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    // A line that failed part-way is overwritten by the next one written.
    if (file_.write(bytesWritten_, text.data(), text.size())) {
        failedAt_ = lineTime_;
        return;
    }
    bytesWritten_ += text.size();
}

std::string formatCounter(std::uint64_t counter) {
    std::string digits = std::to_string(counter);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return digits;
}

}  // namespace corvane
