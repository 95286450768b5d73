#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace corvane {

// Settings of a logger that writes files; loggers that write no files ignore them.
struct LogFileConfig {
    std::string prefix;                 // first part of the log file names
    std::uint64_t rotationSize = 0;     // bytes written to one file before the next is begun
    std::uint64_t folderSizeLimit = 0;  // bytes the log folder is trimmed to
    std::int64_t retentionMs = 0;       // age after which a log file is deleted
};

// The process logger's interface. Levels are `LogLevel` values carried as int.
// `log` writes whatever its level argument says; the level test belongs to the log statement (see log.h).
class Logger {
public:
    virtual ~Logger() = default;

    virtual int getLevel() const = 0;
    virtual void setLevel(int level) = 0;

    // printf form: the message is `format` with its arguments substituted.
    [[gnu::format(gnu_printf, 7, 8)]] virtual void log(int level, const char* module, const char* function,
                                                       const char* file, int line, const char* format, ...) = 0;
    // stream form: the message is the stream's whole text.
    virtual void log(int level, const char* module, const char* function, const char* file, int line,
                     std::ostringstream& message) = 0;
    // A message that is text already, for callers that hold one; by default it goes through the printf form.
    virtual void logText(int level, const char* module, const char* function, const char* file, int line,
                         std::string_view message) {
        log(level, module, function, file, line, "%.*s", static_cast<int>(message.size()),
            message.empty() ? "" : message.data());
    }

    virtual void configure(const LogFileConfig& /*config*/) {}
    virtual void start() {}
    virtual void stop() {}
};

}  // namespace corvane
