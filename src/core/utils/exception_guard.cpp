#include "core/utils/exception_guard.h"

#include "core/logging/log.h"
#include "core/system/file_basename.h"
#include "core/types/error.h"

namespace corvane {
namespace detail {
namespace {

constexpr const char* kLogModule = "utils";

// Writes one error line composed by `compose`; whatever happens while logging stays here.
template <typename Compose>
void writeError(const char* module, const char* function, const char* file, int line, Compose&& compose) noexcept {
    try {
        const int level = static_cast<int>(LogLevel::error);
        LogStatement logger(level);
        if (!logger) return;
        std::ostringstream text;
        compose(static_cast<std::ostream&>(text));
        logger->log(level, module, function, file, line, text);
    } catch (...) {
    }
}

// The guards' lines carry the guard's name and this file's place, not those of the guarded code.
template <typename Compose>
void write(const char* guard, int line, Compose&& compose) noexcept {
    writeError(kLogModule, guard, CORVANE_FILE_NAME, line, std::forward<Compose>(compose));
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

}  // namespace detail

std::error_code errorFromCurrentException(const std::string& module, const LogLocation& location) {
    const auto write = [&](auto&& compose) noexcept {
        detail::writeError(module.c_str(), location.function.c_str(), fileBasename(location.file.c_str()),
                           location.line, compose);
    };
    try {
        throw;
    } catch (const std::system_error& e) {
        write([&](std::ostream& s) { s << "exception " << e.what() << " " << e.code() << " " << location.detail; });
        return e.code();
    } catch (const std::exception& e) {
        write([&](std::ostream& s) { s << "exception " << e.what() << " " << location.detail; });
    } catch (...) {
        write([&](std::ostream& s) { s << "unknown exception " << location.detail; });
    }
    return make_error_code(CorvaneError::unknown);
}

}  // namespace corvane
