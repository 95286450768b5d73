#include "core/logging/formatted_logger.h"

#include <cstdarg>
#include <cstdio>

#include "core/logging/log_level.h"
#include "core/system/clock.h"
#include "core/system/thread_id.h"

namespace corvane {

FormattedLogger::FormattedLogger(int level) : level_(level) {}

int FormattedLogger::getLevel() const {
    return level_.load(std::memory_order_relaxed);
}

void FormattedLogger::setLevel(int level) {
    level_.exchange(level, std::memory_order_relaxed);
}

void FormattedLogger::log(int level, const char* module, const char* function, const char* file, int line,
                          const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // No limit on the length: the message is formatted in full. A format the runtime rejects gives no message.
    std::string message;
    if (length > 0) {
        message.resize(static_cast<std::size_t>(length) + 1);
        if (std::vsnprintf(message.data(), message.size(), format, args) < 0) {
            message.clear();
        } else {
            message.resize(static_cast<std::size_t>(length));
        }
    }
    va_end(args);
    write(level, module, function, file, line, message);
}

void FormattedLogger::log(int level, const char* module, const char* function, const char* file, int line,
                          std::ostringstream& message) {
    write(level, module, function, file, line, message.view());
}

void FormattedLogger::write(int level, const char* module, const char* function, const char* file, int line,
                            std::string_view message) {
    char thread[20];
    std::snprintf(thread, sizeof thread, "%llx", static_cast<unsigned long long>(currentThreadId()));
    std::string text = currentUtcTimestamp();
    text.append(": t=").append(thread).append(": ").append(toString(static_cast<LogLevel>(level)));
    text.append(": ").append(module).append(": ").append(message);
    text.append(" (").append(function).append(".").append(file).append(".").append(std::to_string(line)).append(")");
    writeLine(level, module, text);
}

}  // namespace corvane
