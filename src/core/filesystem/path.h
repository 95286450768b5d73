#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane {

// A file or folder name. It takes and gives UTF-8 text and holds the name in the platform's own form,
// so no query converts it again. The queries never throw on a file-system failure: they log one line
// and answer a fixed failure value. Malformed UTF-8 where the platform needs wide text throws
// std::range_error from the constructor or the join that meets it.
class Path {
public:
    Path() = default;
    // Implicit, so that text goes wherever a path is asked for.
    Path(const std::string& text);
    Path(const char* text) : Path(std::string(text)) {}
    Path(const std::wstring& text);
    explicit Path(std::filesystem::path native) : value_(std::move(native)) {}
    Path(const Path&) = default;
    Path(Path&&) noexcept = default;
    Path& operator=(const Path&) = default;
    Path& operator=(Path&&) noexcept = default;
    virtual ~Path() = default;

    // Joins a component with the platform's separator (none after an empty path); an absolute
    // component replaces the path.
    Path operator/(const std::string& component) const;
    Path& operator/=(const std::string& component);
    // Appends text as it is, with no separator: a + "b" names "ab".
    Path operator+(const std::string& text) const;
    Path& operator+=(const std::string& text);

    // Follow symbolic links. A missing path is simply false; other failures log and answer false.
    bool exists() const;
    bool isDirectory() const;
    bool isRegularFile() const;
    // All ones when the size cannot be read.
    std::uint64_t getFileSize() const;
    // Last write time in seconds since 1970-01-01 UTC; 0 when it cannot be read.
    std::int64_t getModTime() const;

    std::string filename() const;
    Path parentPath() const;
    std::string toString() const;
    // Element by element, so "a/b" and "a//b" are equal.
    bool operator==(const Path& other) const { return value_.compare(other.value_) == 0; }

    // The platform's form, for the system calls of the platform layer.
    const std::filesystem::path& native() const { return value_; }

private:
    std::filesystem::path value_;
};

}  // namespace corvane
