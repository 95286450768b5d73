#pragma once

#include <memory>
#include <string>

#include "core/logging/formatted_logger.h"

namespace corvane {

// The host's log function: the statement's level, its module and the finished line, valid during the call.
using LogCallback = void (*)(int level, const char* module, const char* line);

// Passes every line to the host's function, on the thread that logs; the host's function must allow several
// threads at once. File settings do not apply to it.
class ExternalLogger final : public FormattedLogger {
public:
    ExternalLogger(int level, LogCallback callback);
    ~ExternalLogger() override;

protected:
    void writeLine(int level, const char* module, const std::string& line) override;

private:
    LogCallback callback_;
};

// A host logger around `callback`, which must not be null.
std::unique_ptr<Logger> createExternalLogger(int level, LogCallback callback);

}  // namespace corvane
