#pragma once

#include <memory>

#include "core/logging/logger.h"

namespace corvane {

// The process-wide logger slot, empty until a logger is installed.
//
// A logger that is replaced or removed is destroyed only after every log statement still using it has finished:
// `setLogger` and `resetLogger` wait for those statements and destroy it on the calling thread, unless someone
// still holds the pointer that `getLogger` returned, which keeps it alive until then.

// The current logger, or an empty pointer.
std::shared_ptr<Logger> getLogger() noexcept;

// Installs `logger`, destroying the one installed before without stopping it, and writes "start logger" through
// the new one when it logs at info. An empty pointer removes the current logger as `resetLogger` does.
void setLogger(std::unique_ptr<Logger> logger);

// Ends the process's logging when destroyed (see `setLoggerIfUnset`). Move-only: one guard, one reset.
class [[nodiscard]] LoggerGuard {
public:
    LoggerGuard() = default;
    LoggerGuard(LoggerGuard&& other) noexcept : armed_(other.armed_) { other.armed_ = false; }
    LoggerGuard& operator=(LoggerGuard&& other) = delete;
    ~LoggerGuard();

private:
    bool armed_ = true;
};

// Installs `logger` as `setLogger` does when the slot is empty; otherwise destroys it and leaves the slot as it
// is. Either way the guard returned resets the slot when it is destroyed.
LoggerGuard setLoggerIfUnset(std::unique_ptr<Logger> logger);

// Writes "stop logger" through the current logger when it logs at info, stops it and destroys it. Never throws.
void resetLogger() noexcept;

// Starts the current logger; does nothing when the slot is empty.
void startLogger();

// Installs `logger` and hands back the one it replaces, alive and unstopped and no longer used by any statement,
// writing no log line. For code that puts the previous logger back afterwards.
std::shared_ptr<Logger> exchangeLogger(std::shared_ptr<Logger> logger);

namespace detail {

// The current logger when it writes statements of `level`, usable until the end of one log statement.
class LogStatement {
public:
    explicit LogStatement(int level) noexcept;
    ~LogStatement();
    LogStatement(const LogStatement&) = delete;
    LogStatement& operator=(const LogStatement&) = delete;

    explicit operator bool() const noexcept { return logger_ != nullptr; }
    Logger* operator->() const noexcept { return logger_; }
    Logger& operator*() const noexcept { return *logger_; }

private:
    void leave() noexcept;

    Logger* logger_ = nullptr;
    unsigned parity_ = 0;
};

}  // namespace detail
}  // namespace corvane
