/*
 * Holds the part of File that does not depend on the platform; the members ending in Native do the
 * system's work. Reads, writes, sizing and syncing first refuse a file that is not open, then ask
 * a process-wide fault injector, and reach the native call only if it reports no error. Opening
 * asks the injector too, while closing does not.
 */
#include "core/filesystem/file.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace corvane {

namespace {

// A copy is taken under the lock and called outside it, so an injector may itself use files.
class FaultInjection {
public:
    // An empty injector uninstalls the current one. A call that already took its copy may still
    // run the old injector after this returns.
    void install(FileFaultInjector injector) {
        std::lock_guard lock(mutex_);
        injector_ = injector ? std::make_shared<const FileFaultInjector>(std::move(injector)) : nullptr;
        installed_.store(injector_ != nullptr, std::memory_order_release);
    }

    std::error_code ask(FileOperation operation, const Path& path, std::uint64_t offset) const {
        // Without an injector, file operations pay for one atomic load and never take the lock.
        if (!installed_.load(std::memory_order_acquire)) return {};
        std::shared_ptr<const FileFaultInjector> injector;
        {
            std::lock_guard lock(mutex_);
            injector = injector_;
        }
        // The injector may have been removed between the flag check and the lock, so the copy can
        // be null.
        return injector ? (*injector)(operation, path, offset) : std::error_code{};
    }

private:
    std::atomic<bool> installed_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<const FileFaultInjector> injector_;
};

FaultInjection& faults() {
    static FaultInjection instance;
    return instance;
}

}  // namespace

void setFileFaultInjector(FileFaultInjector injector) {
    faults().install(std::move(injector));
}

std::error_code injectedFileFault(FileOperation operation, const Path& path, std::uint64_t offset) {
    return faults().ask(operation, path, offset);
}

File::~File() {
    close();
}

// The source is left with the invalid handle, so its destructor does not close the handle that
// moved here.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidHandle)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    // Without this check a self-move would close the file it is meant to keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kInvalidHandle);
        path_ = std::move(other.path_);
    }
    return *this;
}

// Whatever was open is closed first, even if the new open then fails. The path changes only on
// success.
std::error_code File::open(const Path& path, Mode mode) {
    close();
    if (auto fault = faults().ask(FileOperation::open, path, 0)) return fault;
    if (auto ec = openNative(path, mode)) return ec;
    path_ = path;
    return {};
}

void File::close() noexcept {
    if (isOpen()) closeNative();
    handle_ = kInvalidHandle;
}

// Lets a failing step close the file and return its error in one statement.
std::error_code File::closeWith(std::error_code error) noexcept {
    close();
    return error;
}

std::error_code File::read(std::uint64_t offset, void* data, std::size_t length) const {
    if (!isOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    if (auto fault = faults().ask(FileOperation::read, path_, offset)) return fault;
    return readNative(offset, data, length);
}

// The injector is asked once for the whole read, at offset 0, not for each piece.
std::error_code File::readToEnd(std::string& content) const {
    content.clear();
    if (!isOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    if (auto fault = faults().ask(FileOperation::read, path_, 0)) return fault;
    // The reported size is where the reading begins: the system's own files report none and hold text.
    constexpr std::size_t kLeast = 4096;
    std::uint64_t reported = 0;
    // A failed size query is no error here; the reading then starts as if the size were 0.
    if (sizeNative(reported) || reported > content.max_size() - kLeast) reported = 0;
    // The extra 4096 bytes leave room to see the end: for 10000 bytes the buffer is 14096, and
    // once all are read a further read returns 0.
    content.resize(static_cast<std::size_t>(reported) + kLeast);
    std::size_t length = 0;
    while (true) {
        std::size_t done = 0;
        if (auto ec = readSomeNative(length, content.data() + length, content.size() - length, done)) {
            content.clear();
            return ec;
        }
        if (done == 0) break;
        length += done;
        // The buffer must never be full when the loop repeats, since a read into no space would
        // return 0 and pass for the end. With no reported size, 5000 bytes fill 4096, and the
        // buffer doubles to 8192.
        if (length == content.size()) content.resize(content.size() * 2);
    }
    content.resize(length);
    return {};
}

std::error_code File::write(std::uint64_t offset, const void* data, std::size_t length) {
    if (!isOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    if (auto fault = faults().ask(FileOperation::write, path_, offset)) return fault;
    return writeNative(offset, data, length);
}

std::error_code File::size(std::uint64_t& size) const {
    if (!isOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    if (auto fault = faults().ask(FileOperation::size, path_, 0)) return fault;
    return sizeNative(size);
}

std::error_code File::resize(std::uint64_t size) {
    if (!isOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    // The injector receives the new size in place of an offset.
    if (auto fault = faults().ask(FileOperation::resize, path_, size)) return fault;
    return resizeNative(size);
}

std::error_code File::sync() {
    if (!isOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    if (auto fault = faults().ask(FileOperation::sync, path_, 0)) return fault;
    return syncNative();
}

}  // namespace corvane
