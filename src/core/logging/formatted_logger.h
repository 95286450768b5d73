#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "core/logging/logger.h"

namespace corvane {

// A logger that writes each statement as one line:
//   <UTC time>: t=<thread id, hex>: <level>: <module>: <message> (<function>.<file>.<line>)
// and hands the line, without a line end, to `writeLine`. The message goes in as UTF-8, with a NUL written as
// \u0000.
class FormattedLogger : public Logger {
public:
    explicit FormattedLogger(int level);

    int getLevel() const override;
    void setLevel(int level) override;

    [[gnu::format(gnu_printf, 7, 8)]] void log(int level, const char* module, const char* function, const char* file,
                                               int line, const char* format, ...) override;
    void log(int level, const char* module, const char* function, const char* file, int line,
             std::ostringstream& message) override;
    void logText(int level, const char* module, const char* function, const char* file, int line,
                 std::string_view message) override;

protected:
    virtual void writeLine(int level, const char* module, const std::string& line) = 0;

private:
    void write(int level, const char* module, const char* function, const char* file, int line,
               std::string_view message);

    std::atomic<int> level_;
};

}  // namespace corvane
