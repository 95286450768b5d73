#include "core/filesystem/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace corvane {

namespace {

// A full quota is a full disk for the caller.
std::error_code fromSystem(int error) {
    if (error == EDQUOT) return std::make_error_code(std::errc::no_space_on_device);
    return {error, std::system_category()};
}

std::error_code lastError() {
    return fromSystem(errno);
}

int fd(NativeHandle handle) {
    return static_cast<int>(handle);
}

bool outOfRange(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

}  // namespace

std::error_code File::openNative(const Path& path, Mode mode) {
    int flags = O_CLOEXEC;
    mode_t permissions = S_IRUSR | S_IWUSR;
    switch (mode) {
        case Mode::openExisting:
            flags |= O_RDWR;
            break;
        case Mode::createTruncate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case Mode::createNew:
            flags |= O_RDWR | O_CREAT | O_EXCL;
            break;
        case Mode::readExisting:
            // A pipe would hold the open until some program writes to it.
            flags |= O_RDONLY | O_NONBLOCK;
            break;
        case Mode::writeOutput:
            // A pipe would hold the open until some program reads it; without a reader it fails at once.
            flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK;
            permissions |= S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
            break;
    }
    int result;
    do {
        result = ::open(path.native().c_str(), flags, permissions);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return lastError();
    handle_ = result;
    if (mode == Mode::readExisting || mode == Mode::writeOutput) {
        // What was opened is judged, not what the path named a moment before.
        struct stat status {};
        if (::fstat(result, &status) != 0) return closeWith(lastError());
        const bool accepted = mode == Mode::readExisting ? S_ISREG(status.st_mode)
                                                         : !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode);
        if (!accepted) return closeWith(std::make_error_code(std::errc::invalid_argument));
        if (::fcntl(result, F_SETFL, ::fcntl(result, F_GETFL) & ~O_NONBLOCK) != 0) return closeWith(lastError());
    }
    return {};
}

void File::closeNative() noexcept {
    ::close(fd(handle_));
}

std::error_code File::readSomeNative(std::uint64_t offset, void* data, std::size_t length, std::size_t& done) const {
    done = 0;
    if (outOfRange(offset)) return std::make_error_code(std::errc::invalid_argument);
    ssize_t n;
    do {
        n = ::pread(fd(handle_), data, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return lastError();
    done = static_cast<std::size_t>(n);
    return {};
}

std::error_code File::readNative(std::uint64_t offset, void* data, std::size_t length) const {
    auto* bytes = static_cast<char*>(data);
    while (length > 0) {
        std::size_t n = 0;
        if (auto ec = readSomeNative(offset, bytes, length, n)) return ec;
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes += n;
        length -= n;
        offset += n;
    }
    return {};
}

std::error_code File::writeNative(std::uint64_t offset, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        if (outOfRange(offset)) return std::make_error_code(std::errc::invalid_argument);
        const ssize_t n = ::pwrite(fd(handle_), bytes, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::error_code File::sizeNative(std::uint64_t& size) const {
    struct stat status {};
    if (::fstat(fd(handle_), &status) != 0) return lastError();
    size = static_cast<std::uint64_t>(status.st_size);
    return {};
}

std::error_code File::resizeNative(std::uint64_t size) {
    if (outOfRange(size)) return std::make_error_code(std::errc::file_too_large);
    std::uint64_t current = 0;
    if (auto ec = sizeNative(current)) return ec;
    if (size <= current) {
        if (size < current && ::ftruncate(fd(handle_), static_cast<off_t>(size)) != 0) return lastError();
        return {};
    }
    // posix_fallocate reports its error as its result and extends the size together with the blocks.
    const int result = ::posix_fallocate(fd(handle_), 0, static_cast<off_t>(size));
    if (result != 0) {
        // Blocks that a failed allocation took stay with the file until it is cut back.
        (void)::ftruncate(fd(handle_), static_cast<off_t>(current));
        return fromSystem(result);
    }
    return {};
}

std::error_code File::syncNative() {
    int result;
    do {
        result = ::fsync(fd(handle_));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? std::error_code{} : lastError();
}

}  // namespace corvane
