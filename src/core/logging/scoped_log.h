#pragma once

#include <ios>
#include <optional>
#include <ostream>
#include <sstream>
#include <utility>

#include "core/logging/log_level.h"

namespace corvane {

// A log record with a lifetime: inserting `Begin` writes "Begin " and the text so far; the destruction of an
// active record writes "End " and the whole text. Whether a line is written is decided when it is due, so a scope
// that begins before the logger is installed or raised still ends with its End line. Module, function and file are
// literals of the caller and are not copied. No operation lets an exception out. A record belongs to one thread.
class ScopedLog {
public:
    struct Begin {};

    ScopedLog(const char* module, int level, const char* function, const char* file, int line);

    // When the current logger writes `level`, `compose` writes the text into the record's stream and the Begin
    // line follows. Otherwise nothing is formatted now: `compose`, which must outlive the record, writes the text
    // only if the End line is due.
    template <typename Compose>
    ScopedLog(const char* module, LogLevel level, const char* function, const char* file, int line,
              const Compose& compose) noexcept
        : ScopedLog(module, static_cast<int>(level), function, file, line) {
        compose_ = &compose;
        composeInto_ = [](const void* text, std::ostream& out) { (*static_cast<const Compose*>(text))(out); };
        if (!enabled(level_)) return;
        composeText();
        *this << Begin{};
    }
    template <typename Compose>
    ScopedLog(const char*, LogLevel, const char*, const char*, int, const Compose&&) = delete;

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
    // Writes the text that the constructor left to `compose_` into the stream, once.
    void composeText() noexcept;
    void write(const char* tag) noexcept;

    std::optional<std::ostringstream> text_;
    const char* module_;
    int level_;
    const char* function_;
    const char* file_;
    int line_;
    bool active_ = true;
    const void* compose_ = nullptr;
    void (*composeInto_)(const void*, std::ostream&) = nullptr;
};

}  // namespace corvane
