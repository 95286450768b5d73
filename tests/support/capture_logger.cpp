#include "capture_logger.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "core/logging/format_message.h"
#include "core/logging/logger_slot.h"

namespace corvane::test {

struct CaptureLogger::Record {
    explicit Record(LogLevel initial) : level(static_cast<int>(initial)) {}
    std::atomic<int> level;
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

namespace {

class RecordingLogger final : public Logger {
public:
    explicit RecordingLogger(std::shared_ptr<CaptureLogger::Record> record) : record_(std::move(record)) {}

    int getLevel() const override { return record_->level.load(); }
    void setLevel(int level) override { record_->level.store(level); }

    void log(int level, const char* module, const char* function, const char* file, int line, const char* format,
             ...) override {
        std::va_list args;
        va_start(args, format);
        std::string message = formatMessage(format, args);
        va_end(args);
        add(level, module, function, file, line, std::move(message));
    }

    void log(int level, const char* module, const char* function, const char* file, int line,
             std::ostringstream& message) override {
        add(level, module, function, file, line, message.str());
    }

private:
    void add(int level, const char* module, const char* function, const char* file, int line, std::string message) {
        const std::lock_guard lock(record_->mutex);
        record_->lines.push_back({level, module, function, file, line, std::move(message)});
    }

    std::shared_ptr<CaptureLogger::Record> record_;
};

}  // namespace

CaptureLogger::CaptureLogger(LogLevel level)
    : record_(std::make_shared<Record>(level)), previous_(exchangeLogger(std::make_shared<RecordingLogger>(record_))) {}

CaptureLogger::~CaptureLogger() {
    exchangeLogger(std::move(previous_));
}

std::vector<LogLine> CaptureLogger::lines() const {
    const std::lock_guard lock(record_->mutex);
    return record_->lines;
}

std::vector<std::string> CaptureLogger::messages() const {
    std::vector<std::string> result;
    for (const LogLine& line : lines()) result.push_back(line.message);
    return result;
}

std::vector<LogLine> CaptureLogger::find(const std::string& text) const {
    std::vector<LogLine> result;
    for (LogLine& line : lines()) {
        if (line.message.find(text) != std::string::npos) result.push_back(std::move(line));
    }
    return result;
}

void CaptureLogger::setLevel(LogLevel level) {
    record_->level.store(static_cast<int>(level));
}

void CaptureLogger::clear() {
    const std::lock_guard lock(record_->mutex);
    record_->lines.clear();
}

}  // namespace corvane::test
