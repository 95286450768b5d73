#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace corvane {

namespace detail {

// The guards' log lines, written at error in module "utils" under the guard's own name; they never throw.
void logGuardedException(const char* guard, const std::system_error& error) noexcept;
void logGuardedException(const char* guard, const std::exception& error) noexcept;
void logGuardedException(const char* guard) noexcept;

// The export result of a system error: the value of a corvane_error code, 1 for any other category.
int exportResultOf(const std::system_error& error) noexcept;

inline constexpr const char* kSafeWrapper = "corvane::exceptionSafeWrapper";
inline constexpr const char* kToCorvaneError = "corvane::exceptionToCorvaneError";

}  // namespace detail

// Where `errorFromCurrentException` was called from; the log line shows the base name of `file`.
struct LogLocation {
    std::string detail;  // the end of the log line, "unknown" from every caller
    std::string file;
    std::string function;
    int line = 0;
};

// Only inside an exception handler: the code of the exception being handled (its own code for a system error,
// `CorvaneError::unknown` for anything else), logged at error under `module` with the caller's location.
std::error_code errorFromCurrentException(const std::string& module, const LogLocation& location);

// Runs `body`; whatever it throws is logged and swallowed.
template <typename Body>
void exceptionSafeWrapper(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::system_error& e) {
        detail::logGuardedException(detail::kSafeWrapper, e);
    } catch (const std::exception& e) {
        detail::logGuardedException(detail::kSafeWrapper, e);
    } catch (...) {
        detail::logGuardedException(detail::kSafeWrapper);
    }
}

// Runs `body` and returns its result; after an exception, which is logged, a copy of `fallback`.
template <typename T, typename Body>
T exceptionSafeWrapper(const T& fallback, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::system_error& e) {
        detail::logGuardedException(detail::kSafeWrapper, e);
    } catch (const std::exception& e) {
        detail::logGuardedException(detail::kSafeWrapper, e);
    } catch (...) {
        detail::logGuardedException(detail::kSafeWrapper);
    }
    return fallback;
}

// Runs `body` and returns the result of an export: 0 (or the body's own int) when it returns, the value of a
// thrown corvane_error code, and 1 for every other exception. Each exception is logged.
template <typename Body>
int exceptionToCorvaneError(Body&& body) noexcept {
    try {
        if constexpr (std::is_same_v<decltype(std::forward<Body>(body)()), int>) {
            return std::forward<Body>(body)();
        } else {
            std::forward<Body>(body)();
            return 0;
        }
    } catch (const std::system_error& e) {
        detail::logGuardedException(detail::kToCorvaneError, e);
        return detail::exportResultOf(e);
    } catch (const std::exception& e) {
        detail::logGuardedException(detail::kToCorvaneError, e);
    } catch (...) {
        detail::logGuardedException(detail::kToCorvaneError);
    }
    return 1;
}

}  // namespace corvane
