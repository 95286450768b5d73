#include "core/utils/exception_guard.h"

#include "core/logging/log.h"
#include "core/types/error.h"

namespace corvane::detail {
namespace {

constexpr const char* kLogModule = "utils";

// The guards' lines carry the guard's name and this file's place, not those of the guarded code.
template <typename Compose>
void write(const char* guard, int line, Compose&& compose) noexcept {
    try {
        const int level = static_cast<int>(LogLevel::error);
        LogStatement logger(level);
        if (!logger) return;
        std::ostringstream text;
        compose(static_cast<std::ostream&>(text));
        logger->log(level, kLogModule, guard, CORVANE_FILE_NAME, line, text);
    } catch (...) {
    }
}

}  // namespace

void logGuardedException(const char* guard, const std::system_error& error) noexcept {
    write(guard, __LINE__, [&](std::ostream& s) { s << "exception " << error.what() << " " << error.code(); });
}

void logGuardedException(const char* guard, const std::exception& error) noexcept {
    write(guard, __LINE__, [&](std::ostream& s) { s << "exception " << error.what(); });
}

void logGuardedException(const char* guard) noexcept {
    write(guard, __LINE__, [](std::ostream& s) { s << "unknown exception"; });
}

int exportResultOf(const std::system_error& error) noexcept {
    return error.code().category() == corvaneErrorCategory() ? error.code().value() : 1;
}

}  // namespace corvane::detail
