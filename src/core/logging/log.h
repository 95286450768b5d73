#pragma once

// Log statements. A translation unit, class or block names its module once:
//     namespace { constexpr const char* kLogModule = "fs"; }
// and then writes
//     CORVANE_LOG(warn, "could not open %s", path.c_str());            printf form
//     CORVANE_SLOG(error, "stoi failed: invalid str=" << text);         stream form
//     CORVANE_LOG_SCOPE(info, "wait for " << name << " to be complete"); "Begin ..." now, "End ..." at scope end
// The level is a bare `LogLevel` name. A statement tests the current logger's level before it evaluates or
// formats anything, names the enclosing function, the file's base name and the line, and never throws.

#include <ostream>
#include <sstream>

#include "core/logging/function_name.h"
#include "core/logging/log_level.h"
#include "core/logging/logger.h"
#include "core/logging/logger_slot.h"
#include "core/logging/scoped_log.h"

// The qualified name of the enclosing function ("corvane::Filesystem::remove"), a text with static storage.
#define CORVANE_FUNCTION_NAME (::corvane::detail::functionName<__PRETTY_FUNCTION__>())

// The base name of the current source file.
#define CORVANE_FILE_NAME (::corvane::detail::sourceFileName(__FILE__))

#define CORVANE_LOG_CONCAT_INNER_(a, b) a##b
#define CORVANE_LOG_CONCAT_(a, b) CORVANE_LOG_CONCAT_INNER_(a, b)

#define CORVANE_LOG(lvl, ...)                                                                                         \
    do {                                                                                                              \
        if (::corvane::detail::LogStatement corvane_log_{static_cast<int>(::corvane::LogLevel::lvl)}) {               \
            static constexpr ::corvane::detail::FunctionName corvane_log_function_{__PRETTY_FUNCTION__};              \
            try {                                                                                                     \
                corvane_log_->log(static_cast<int>(::corvane::LogLevel::lvl), kLogModule, corvane_log_function_.text, \
                                  CORVANE_FILE_NAME, __LINE__, __VA_ARGS__);                                          \
            } catch (...) {                                                                                           \
            }                                                                                                         \
        }                                                                                                             \
    } while (false)

// A message is a chain of << operands; parentheses around it would make the first << a shift.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define CORVANE_SLOG(lvl, message)                                                                                    \
    do {                                                                                                              \
        if (::corvane::detail::LogStatement corvane_log_{static_cast<int>(::corvane::LogLevel::lvl)}) {               \
            static constexpr ::corvane::detail::FunctionName corvane_log_function_{__PRETTY_FUNCTION__};              \
            try {                                                                                                     \
                ::std::ostringstream corvane_log_text_;                                                               \
                static_cast<::std::ostream&>(corvane_log_text_) << message;                                           \
                corvane_log_->log(static_cast<int>(::corvane::LogLevel::lvl), kLogModule, corvane_log_function_.text, \
                                  CORVANE_FILE_NAME, __LINE__, corvane_log_text_);                                    \
            } catch (...) {                                                                                           \
            }                                                                                                         \
        }                                                                                                             \
    } while (false)

#define CORVANE_LOG_SCOPE(lvl, message)                                                                          \
    const auto CORVANE_LOG_CONCAT_(corvane_log_scope_text_, __LINE__) = [&](::std::ostream& corvane_log_text_) { \
        corvane_log_text_ << message;                                                                            \
    };                                                                                                           \
    ::corvane::ScopedLog CORVANE_LOG_CONCAT_(corvane_log_scope_, __LINE__)(                                      \
        kLogModule, ::corvane::LogLevel::lvl, CORVANE_FUNCTION_NAME, CORVANE_FILE_NAME, __LINE__,                \
        CORVANE_LOG_CONCAT_(corvane_log_scope_text_, __LINE__))
// NOLINTEND(bugprone-macro-parentheses)
