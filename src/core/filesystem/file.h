#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "core/filesystem/native_handle.h"
#include "core/filesystem/path.h"

namespace corvane {

// An open file, read and written at explicit offsets. Every call goes straight to the operating system:
// nothing is buffered in the process, so a completed write is in the system's hands, and nothing asks the
// device to synchronise. Failures are answered, never thrown. Two conditions compare equal to a portable
// code on every platform: std::errc::no_such_file_or_directory (the file or a folder above it is missing)
// and std::errc::no_space_on_device (the disk or the user's quota is full).
class File {
public:
    enum class Mode {
        openExisting,    // the file must exist
        createTruncate,  // created, readable and writable by the user alone, or emptied when it exists
        createNew,       // created, readable and writable by the user alone; fails when the path exists
        readExisting,    // the file must exist; it is opened for reading alone. Anything but a regular file (a
                         // folder, a pipe, a device) fails at once
        writeOutput,     // created with the user's usual permissions, or emptied when it exists, for writing alone.
                         // A pipe or a socket fails at once, without waiting for a reader; a device opens
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path` for reading and writing (for reading alone with readExisting), closing what this object held
    // before.
    std::error_code open(const Path& path, Mode mode);
    bool isOpen() const { return handle_ != kInvalidHandle; }
    void close() noexcept;

    // Reads exactly `length` bytes; a file that ends first is std::errc::io_error.
    std::error_code read(std::uint64_t offset, void* data, std::size_t length) const;
    // Reads from the start to the end of the file, whatever size it reports.
    std::error_code readToEnd(std::string& content) const;
    // Writes all `length` bytes, extending the file when they pass its end.
    std::error_code write(std::uint64_t offset, const void* data, std::size_t length);
    std::error_code size(std::uint64_t& size) const;
    // Cuts or extends the file to `size` bytes. The space of an extension is taken on the device now, so
    // running out of it fails here and not at a later write; the new bytes read as zero. On failure the
    // file keeps its size.
    std::error_code resize(std::uint64_t size);
    // Asks the device to hold what was written (and the file's size) before it returns.
    std::error_code sync();

private:
    std::error_code openNative(const Path& path, Mode mode);
    // Closes what openNative opened and answers `error`.
    std::error_code closeWith(std::error_code error) noexcept;
    void closeNative() noexcept;
    std::error_code readNative(std::uint64_t offset, void* data, std::size_t length) const;
    // Reads what is there of `length` bytes at `offset`, at most; `done` is 0 at the end of the file.
    std::error_code readSomeNative(std::uint64_t offset, void* data, std::size_t length, std::size_t& done) const;
    std::error_code writeNative(std::uint64_t offset, const void* data, std::size_t length);
    std::error_code sizeNative(std::uint64_t& size) const;
    std::error_code resizeNative(std::uint64_t size);
    std::error_code syncNative();

    NativeHandle handle_ = kInvalidHandle;
    Path path_;
};

// What a fault injector can make fail: the operations of a File, and Filesystem::remove.
enum class FileOperation { open, read, write, size, resize, sync, remove };

// Asked before each of those operations: the operation, the file, and the offset (the new size for a
// resize, 0 otherwise). A non-empty code fails the operation with that code without trying it.
using FileFaultInjector = std::function<std::error_code(FileOperation, const Path&, std::uint64_t)>;

// For tests, which cannot fill a disk or break one: installs `injector` for every File of the process;
// an empty one removes it.
void setFileFaultInjector(FileFaultInjector injector);

// The code that the injector installed answers for `operation`, or none.
std::error_code injectedFileFault(FileOperation operation, const Path& path, std::uint64_t offset);

}  // namespace corvane
