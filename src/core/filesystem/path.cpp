#include "core/filesystem/path.h"

#include <chrono>
#include <limits>
#include <type_traits>

#include "core/filesystem/text_conversion.h"
#include "core/logging/log.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "fs";

namespace stdfs = std::filesystem;

// Where the platform's names are wide, UTF-8 goes through our own conversion, so that every platform
// refuses the same malformed text; where they are bytes, they are the UTF-8 text itself.
constexpr bool kWideNames = std::is_same_v<stdfs::path::value_type, wchar_t>;

stdfs::path nativeFrom(const std::string& text) {
    if constexpr (kWideNames) {
        return stdfs::path(toWide(text));
    } else {
        return stdfs::path(text);
    }
}

stdfs::path nativeFrom(const std::wstring& text) {
    if constexpr (kWideNames) {
        return stdfs::path(text);
    } else {
        return stdfs::path(toUtf8(text));
    }
}

template <typename NativeText>
std::string utf8From(const NativeText& text) {
    if constexpr (std::is_same_v<NativeText, std::wstring>) {
        return toUtf8(text);
    } else {
        return text;
    }
}

}  // namespace

Path::Path(const std::string& text) : value_(nativeFrom(text)) {}

Path::Path(const std::wstring& text) : value_(nativeFrom(text)) {}

Path Path::operator/(const std::string& component) const {
    Path joined(*this);
    joined /= component;
    return joined;
}

Path& Path::operator/=(const std::string& component) {
    value_ /= nativeFrom(component);
    return *this;
}

Path Path::operator+(const std::string& text) const {
    Path joined(*this);
    joined += text;
    return joined;
}

Path& Path::operator+=(const std::string& text) {
    value_ += nativeFrom(text);
    return *this;
}

bool Path::exists() const {
    try {
        return stdfs::exists(stdfs::status(value_));
    } catch (const stdfs::filesystem_error& e) {
        CORVANE_SLOG(error, "exists threw exception: " << e.what());
        return false;
    }
}

bool Path::isDirectory() const {
    try {
        return stdfs::is_directory(stdfs::status(value_));
    } catch (const stdfs::filesystem_error& e) {
        CORVANE_SLOG(error, "is_directory threw exception: " << e.what());
        return false;
    }
}

bool Path::isRegularFile() const {
    try {
        return stdfs::is_regular_file(stdfs::status(value_));
    } catch (const stdfs::filesystem_error& e) {
        CORVANE_SLOG(error, "is_regular_file threw exception: " << e.what());
        return false;
    }
}

std::uint64_t Path::getFileSize() const {
    try {
        return stdfs::file_size(value_);
    } catch (const stdfs::filesystem_error& e) {
        CORVANE_SLOG(error, "file_size threw exception: " << e.what());
        return std::numeric_limits<std::uint64_t>::max();
    }
}

std::int64_t Path::getModTime() const {
    try {
        const auto written = std::chrono::file_clock::to_sys(stdfs::last_write_time(value_));
        return std::chrono::floor<std::chrono::seconds>(written).time_since_epoch().count();
    } catch (const stdfs::filesystem_error& e) {
        CORVANE_SLOG(error, "last_write_time threw exception: " << e.what());
        return 0;
    }
}

std::string Path::filename() const {
    return utf8From(value_.filename().native());
}

Path Path::parentPath() const {
    return Path(value_.parent_path());
}

std::string Path::toString() const {
    return utf8From(value_.native());
}

}  // namespace corvane
