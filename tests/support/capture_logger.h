#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/logging/log_level.h"
#include "core/logging/logger.h"

namespace corvane::test {

// One statement as it reached the logger.
struct LogLine {
    int level = 0;
    std::string module;
    std::string function;
    std::string file;
    int line = 0;
    std::string message;
};

// Installs a logger at `level` that records every statement, and puts the logger installed before back when it
// goes out of scope. Lines are recorded from any thread.
class CaptureLogger {
public:
    explicit CaptureLogger(LogLevel level = LogLevel::trace);
    ~CaptureLogger();
    CaptureLogger(const CaptureLogger&) = delete;
    CaptureLogger& operator=(const CaptureLogger&) = delete;

    std::vector<LogLine> lines() const;
    std::vector<std::string> messages() const;
    // The lines whose message contains `text`.
    std::vector<LogLine> find(const std::string& text) const;
    void clear();

    // Changes the level of the recording logger.
    void setLevel(LogLevel level);

    struct Record;

private:
    std::shared_ptr<Record> record_;
    std::shared_ptr<Logger> previous_;
};

}  // namespace corvane::test
