#include "core/logging/formatted_logger.h"

#include <cstdarg>

#include "core/logging/format_message.h"
#include "core/logging/log_level.h"
#include "core/logging/utf8_text.h"
#include "core/system/clock.h"
#include "core/system/thread_id.h"

namespace corvane {

namespace {

// Lower-case hexadecimal without leading zeros, as "%llx" writes it.
std::string hexText(std::uint64_t value) {
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value != 0);
    std::string text;
    while (count > 0) text += digits[--count];
    return text;
}

// Appends a message to its line. A message may quote what came from outside, a service's answer or a host's
// text: whatever that held, the line goes out as UTF-8, and a NUL in it as the escape \u0000, so that a host that
// takes the line as a C string gets all of it, and the file holds text.
void appendMessage(std::string& line, std::string_view message) {
    for (std::size_t nul = message.find('\0'); nul != std::string_view::npos; nul = message.find('\0')) {
        appendValidUtf8(line, message.substr(0, nul));
        line.append("\\u0000");
        message.remove_prefix(nul + 1);
    }
    appendValidUtf8(line, message);
}

}  // namespace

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
    // No limit on the length: the message is formatted in full. A format the runtime rejects gives no message.
    const std::string message = formatMessage(format, args);
    va_end(args);
    write(level, module, function, file, line, message);
}

void FormattedLogger::log(int level, const char* module, const char* function, const char* file, int line,
                          std::ostringstream& message) {
    write(level, module, function, file, line, message.view());
}

void FormattedLogger::logText(int level, const char* module, const char* function, const char* file, int line,
                              std::string_view message) {
    write(level, module, function, file, line, message);
}

void FormattedLogger::write(int level, const char* module, const char* function, const char* file, int line,
                            std::string_view message) {
    const std::string time = currentUtcTimestamp();
    const std::string levelName = toString(static_cast<LogLevel>(level));
    const std::string thread = hexText(currentThreadId());
    const std::string lineNumber = std::to_string(line);
    const std::string_view before[] = {time, ": t=", thread, ": ", levelName, ": ", module, ": "};
    const std::string_view after[] = {" (", function, ".", file, ".", lineNumber, ")"};
    // Measured first, so that the line is put together in one allocation.
    std::size_t size = message.size();
    for (const std::string_view part : before) size += part.size();
    for (const std::string_view part : after) size += part.size();
    std::string text;
    text.reserve(size);
    for (const std::string_view part : before) text.append(part);
    appendMessage(text, message);
    for (const std::string_view part : after) text.append(part);
    writeLine(level, module, text);
}

}  // namespace corvane
