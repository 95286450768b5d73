#pragma once

#include <ios>
#include <optional>
#include <ostream>
#include <sstream>
#include <utility>

#include "core/logging/log_level.h"

namespace corvane {

// A log record with a lifetime: inserting `Begin` writes "Begin " and the text so far; the destruction of an
// active record writes "End " and the whole text. Module, function and file are literals of the caller and are
// not copied. An inactive record holds no stream, so that a scope below the logger's level costs only the level
// test. No operation lets an exception out. A record belongs to one thread.
class ScopedLog {
public:
    struct Begin {};

    ScopedLog(const char* module, int level, const char* function, const char* file, int line);

    // Opens the record only when the current logger writes `level`: then `compose` writes the text into the
    // record's stream and the Begin line follows. Otherwise the record stays inactive and nothing is formatted.
    template <typename Compose>
    ScopedLog(const char* module, LogLevel level, const char* function, const char* file, int line,
              Compose&& compose) noexcept
        : ScopedLog(module, static_cast<int>(level), function, file, line) {
        active_ = enabled(level_);
        if (!active_) return;
        try {
            std::forward<Compose>(compose)(static_cast<std::ostream&>(stream()));
        } catch (...) {
            // The record keeps the text written so far.
        }
        *this << Begin{};
    }

    ScopedLog(ScopedLog&& other) noexcept;
    ScopedLog& operator=(ScopedLog&&) = delete;
    ~ScopedLog();

    // The record's text, made on first use.
    std::ostringstream& stream();

    template <typename T>
    ScopedLog& operator<<(const T& value) noexcept {
        try {
            if (active_) stream() << value;
        } catch (...) {
            // An inserter never fails the caller.
        }
        return *this;
    }
    ScopedLog& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) noexcept;
    ScopedLog& operator<<(std::ostream& (*manipulator)(std::ostream&)) noexcept;
    ScopedLog& operator<<(Begin) noexcept;

private:
    static bool enabled(int level) noexcept;
    void write(const char* tag) noexcept;

    std::optional<std::ostringstream> text_;
    const char* module_;
    int level_;
    const char* function_;
    const char* file_;
    int line_;
    bool active_ = true;
};

}  // namespace corvane
