#include "core/filesystem/file.h"

#include <windows.h>

#include <algorithm>

namespace corvane {

namespace {

// The conditions that shared code tells apart get their portable code; the rest keep the system's.
std::error_code fromSystem(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::make_error_code(std::errc::no_space_on_device);
        default:
            return {static_cast<int>(error), std::system_category()};
    }
}

std::error_code lastError() {
    return fromSystem(::GetLastError());
}

HANDLE handleOf(NativeHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

constexpr std::size_t kMaxChunk = 1u << 30;

// File systems, and emulations of the platform, that keep no separate allocation size answer so.
bool allocationUnsupported(DWORD error) {
    return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_PARAMETER;
}

std::error_code writeAt(HANDLE handle, std::uint64_t offset, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const auto chunk = static_cast<DWORD>(std::min(length, kMaxChunk));
        OVERLAPPED overlapped = at(offset);
        DWORD done = 0;
        if (!::WriteFile(handle, bytes, chunk, &done, &overlapped)) return lastError();
        if (done == 0) return std::make_error_code(std::errc::io_error);
        bytes += done;
        length -= done;
        offset += done;
    }
    return {};
}

std::error_code setEnd(HANDLE handle, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return lastError();
    return {};
}

void setAllocation(HANDLE handle, std::uint64_t size) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    ::SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation);
}

// Where the file system takes no reservation, writing the new bytes is what allocates them.
std::error_code fillWithZeros(HANDLE handle, std::uint64_t from, std::uint64_t to) {
    static constexpr char kZeros[64 * 1024] = {};
    for (std::uint64_t offset = from; offset < to;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof kZeros, to - offset));
        if (auto ec = writeAt(handle, offset, kZeros, chunk)) {
            setEnd(handle, from);
            return ec;
        }
        offset += chunk;
    }
    return {};
}

}  // namespace

std::error_code File::openNative(const Path& path, Mode mode) {
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case Mode::openExisting:
            break;
        case Mode::createTruncate:
            disposition = CREATE_ALWAYS;
            break;
        case Mode::createNew:
            disposition = CREATE_NEW;
            break;
        case Mode::readExisting:
            access = GENERIC_READ;
            break;
        case Mode::writeOutput:
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
    }
    const HANDLE handle =
        ::CreateFileW(path.native().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    handle_ = reinterpret_cast<NativeHandle>(handle);
    // A device's name (NUL, CON, a named pipe) opens the device, which has no end or waits for input; a pipe
    // written to waits for its reader. What was opened is judged, not what the path named.
    const DWORD type = ::GetFileType(handle);
    if ((mode == Mode::readExisting && type != FILE_TYPE_DISK) ||
        (mode == Mode::writeOutput && type == FILE_TYPE_PIPE)) {
        return closeWith(std::make_error_code(std::errc::invalid_argument));
    }
    return {};
}

void File::closeNative() noexcept {
    ::CloseHandle(handleOf(handle_));
}

std::error_code File::readSomeNative(std::uint64_t offset, void* data, std::size_t length, std::size_t& done) const {
    done = 0;
    OVERLAPPED overlapped = at(offset);
    DWORD read = 0;
    if (!::ReadFile(handleOf(handle_), data, static_cast<DWORD>(std::min(length, kMaxChunk)), &read, &overlapped)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_HANDLE_EOF ? std::error_code{} : fromSystem(error);
    }
    done = read;
    return {};
}

std::error_code File::readNative(std::uint64_t offset, void* data, std::size_t length) const {
    auto* bytes = static_cast<char*>(data);
    while (length > 0) {
        std::size_t done = 0;
        if (auto ec = readSomeNative(offset, bytes, length, done)) return ec;
        if (done == 0) return std::make_error_code(std::errc::io_error);
        bytes += done;
        length -= done;
        offset += done;
    }
    return {};
}

std::error_code File::writeNative(std::uint64_t offset, const void* data, std::size_t length) {
    return writeAt(handleOf(handle_), offset, data, length);
}

std::error_code File::sizeNative(std::uint64_t& size) const {
    LARGE_INTEGER value{};
    if (!::GetFileSizeEx(handleOf(handle_), &value)) return lastError();
    size = static_cast<std::uint64_t>(value.QuadPart);
    return {};
}

std::error_code File::resizeNative(std::uint64_t size) {
    const HANDLE handle = handleOf(handle_);
    std::uint64_t current = 0;
    if (auto ec = sizeNative(current)) return ec;
    if (size == current) return {};
    if (size > current) {
        // The clusters are reserved first, so that a full disk fails here and the size stays.
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
        if (!::SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
            const DWORD error = ::GetLastError();
            if (!allocationUnsupported(error)) return fromSystem(error);
            return fillWithZeros(handle, current, size);
        }
    }
    if (auto ec = setEnd(handle, size)) {
        setAllocation(handle, current);
        return ec;
    }
    return {};
}

std::error_code File::syncNative() {
    if (!::FlushFileBuffers(handleOf(handle_))) return lastError();
    return {};
}

}  // namespace corvane
