/*
 * Writes the Begin and End lines of a record, both through one routine that asks the current
 * logger afresh whether the level is due. Text gathers in a stream made on demand, from inserted
 * values or from a callback that runs at most once. Inactive records ignore inserted values and
 * manipulators and write no End line.
 */
#include "core/logging/scoped_log.h"

#include "core/logging/logger_slot.h"

#include <string>
#include <string_view>

namespace corvane {

ScopedLog::ScopedLog(const char* module, int level, const char* function, const char* file, int line)
    : module_(module), level_(level), function_(function), file_(file), line_(line) {}

// Clearing the source's `active_` leaves one End line for the pair, and clearing its `compose_`
// keeps the callback from running twice.
ScopedLog::ScopedLog(ScopedLog&& other) noexcept
    : text_(std::move(other.text_)),
      module_(other.module_),
      level_(other.level_),
      function_(other.function_),
      file_(other.file_),
      line_(other.line_),
      active_(std::exchange(other.active_, false)),
      compose_(std::exchange(other.compose_, nullptr)),
      composeInto_(other.composeInto_) {}

ScopedLog::~ScopedLog() {
    if (active_) write("End ");
}

std::ostringstream& ScopedLog::stream() {
    if (!text_) text_.emplace();
    return *text_;
}

ScopedLog& ScopedLog::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) noexcept {
    try {
        if (active_) manipulator(stream());
    } catch (...) {
    }
    return *this;
}

ScopedLog& ScopedLog::operator<<(std::ostream& (*manipulator)(std::ostream&)) noexcept {
    try {
        if (active_) manipulator(stream());
    } catch (...) {
    }
    return *this;
}

ScopedLog& ScopedLog::operator<<(Begin) noexcept {
    write("Begin ");
    return *this;
}

void ScopedLog::composeText() noexcept {
    if (compose_ == nullptr) return;
    // Cleared before the call, so a callback that throws is not run again for the End line.
    const void* compose = std::exchange(compose_, nullptr);
    try {
        composeInto_(compose, stream());
    } catch (...) {
        // The record keeps the text written so far.
    }
}

bool ScopedLog::enabled(int level) noexcept {
    return static_cast<bool>(detail::LogStatement(level));
}

void ScopedLog::write(const char* tag) noexcept {
    try {
        // Lives until `logText` returns, which keeps the logger from being destroyed meanwhile;
        // text is composed only once the level has passed.
        detail::LogStatement logger(level_);
        if (!logger) return;
        composeText();
        const std::string_view text = text_ ? text_->view() : std::string_view();
        std::string message;
        message.reserve(std::char_traits<char>::length(tag) + text.size());
        message.append(tag).append(text);
        logger->logText(level_, module_, function_, file_, line_, message);
    } catch (...) {
        // A record never fails the caller.
    }
}

}  // namespace corvane
