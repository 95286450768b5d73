#pragma once

#include "core/filesystem/file.h"
#include "core/filesystem/path.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

// The log file being written. A file is begun on the first line and after a line has taken it past its size; it
// is named after its prefix and the UTC second it was begun. After a failed open or write (a full disk, a folder
// that went away) the lines of the next second are dropped; then the file that failed is written again where its
// last line ended, or, when none could be opened or it is due to end, a new one is begun.
class LogFile {
public:
    LogFile(Path dir, std::string prefix, std::uint64_t maxSize);

    // Begins a new file when one is due; true when a new file was opened and is ready for writing.
    bool rotateIfNeeded(std::chrono::system_clock::time_point now);
    // Writes the line and a newline, straight to the system, unless a failure is being waited out.
    void write(const std::string& line);

    void setMaxSize(std::uint64_t maxSize) { maxSize_ = maxSize; }
    void setPrefix(std::string prefix) { prefix_ = std::move(prefix); }

    // The file being written; empty before the first line.
    const Path& current() const { return current_; }

private:
    static constexpr std::chrono::seconds kRetryAfter{1};

    bool begin(std::chrono::system_clock::time_point now);
    void openNew(std::chrono::system_clock::time_point now);

    Path dir_;
    std::string prefix_;
    Path current_;
    bool forceRotate_ = true;
    // What the file holds: the lines written without failure.
    std::uint64_t bytesWritten_ = 0;
    std::uint64_t maxSize_;
    File file_;
    // The time of the line being written, and of the last failure while one is being waited out.
    std::chrono::system_clock::time_point lineTime_;
    std::optional<std::chrono::system_clock::time_point> failedAt_;
};

// Decimal text of at least six digits, zero-filled: 2 gives "000002".
std::string formatCounter(std::uint64_t counter);

}  // namespace corvane
