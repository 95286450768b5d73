#pragma once

#include "core/filesystem/path.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

namespace corvane {

// The log file being written. A file is begun on the first line, after a line has taken it past its size, and
// after a write or an open failed; it is named after its prefix and the UTC second it was begun.
class LogFile {
public:
    LogFile(Path dir, std::string prefix, std::uint64_t maxSize);

    // Begins a new file when one is due; true when a new file was opened and is ready for writing.
    bool rotateIfNeeded(std::chrono::system_clock::time_point now);
    // Writes the line and a newline and flushes. The count grows by the line's length plus one whether or not
    // the write succeeded, so a lost line still moves the file towards its end.
    void write(const std::string& line);

    void setMaxSize(std::uint64_t maxSize) { maxSize_ = maxSize; }
    void setPrefix(std::string prefix) { prefix_ = std::move(prefix); }

    // The file being written; empty before the first line.
    const Path& current() const { return current_; }

private:
    void openNew(std::chrono::system_clock::time_point now);

    Path dir_;
    std::string prefix_;
    Path current_;
    bool forceRotate_ = true;
    std::uint64_t bytesWritten_ = 0;
    std::uint64_t maxSize_;
    std::ofstream stream_;
};

// Decimal text of at least six digits, zero-filled: 2 gives "000002".
std::string formatCounter(std::uint64_t counter);

}  // namespace corvane
