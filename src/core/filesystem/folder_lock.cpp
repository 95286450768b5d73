#include <utility>

#include "core/filesystem/filesystem.h"
#include "core/filesystem/locked_path.h"
#include "core/filesystem/path_lock.h"
#include "core/logging/log.h"

namespace corvane {

namespace {
constexpr const char* kLogModule = "fs";
}  // namespace

bool Filesystem::trylock(const Path& path, NativeHandle& handle, bool& busy) {
    const std::string text = path.toString();
    const platform::LockAttempt attempt = platform::lockPath(path, path.isDirectory(), path.isRegularFile());
    handle = attempt.handle;
    if (handle != kInvalidHandle) {
        CORVANE_LOG(info, "locked path=%s", text.c_str());
        return true;
    }
    busy = attempt.heldElsewhere;
    CORVANE_LOG(warn, "cannot lock: errno=%d path=%s", attempt.error, text.c_str());
    return false;
}

bool Filesystem::unlock(const Path& path, NativeHandle& handle) {
    const std::string text = path.toString();
    if (const int error = platform::unlockHandle(handle); error != 0) {
        CORVANE_LOG(warn, "cannot unlock: errno=%d path=%s", error, text.c_str());
        return false;
    }
    CORVANE_LOG(info, "unlocked path=%s", text.c_str());
    handle = kInvalidHandle;
    return true;
}

LockedPath::LockedPath(Path path) : Path(std::move(path)) {
    if (exists()) Filesystem::trylock(*this, handle_, busy_);
}

LockedPath::LockedPath(LockedPath&& other) noexcept
    : Path(std::exchange(static_cast<Path&>(other), Path())),
      handle_(std::exchange(other.handle_, kInvalidHandle)),
      busy_(std::exchange(other.busy_, false)) {}

LockedPath& LockedPath::operator=(LockedPath&& other) noexcept {
    std::swap(static_cast<Path&>(*this), static_cast<Path&>(other));
    std::swap(handle_, other.handle_);
    std::swap(busy_, other.busy_);
    return *this;
}

LockedPath::~LockedPath() {
    if (isLocked()) Filesystem::unlock(*this, handle_);
}

}  // namespace corvane
