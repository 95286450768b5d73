/*
 * Hands each finished line straight to the host's function, without a lock.
 */
#include "core/logging/external_logger.h"

namespace corvane {

ExternalLogger::ExternalLogger(int level, LogCallback callback) : FormattedLogger(level), callback_(callback) {}

ExternalLogger::~ExternalLogger() = default;

void ExternalLogger::writeLine(int level, const char* module, const std::string& line) {
    // Called unchecked: a null callback would fail here, at the first line, not at construction.
    callback_(level, module, line.c_str());
}

std::unique_ptr<Logger> createExternalLogger(int level, LogCallback callback) {
    return std::make_unique<ExternalLogger>(level, callback);
}

}  // namespace corvane
