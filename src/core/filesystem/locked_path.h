#pragma once

#include "core/filesystem/native_handle.h"
#include "core/filesystem/path.h"

namespace corvane {

// A path that the library holds open as a cross-process lock. Two locks on one folder exclude each
// other whether they are in one process or in two; a lock is not inherited by child processes.
// It is taken only by the constructor and given up only by the destructor (or passed on by a move).
class LockedPath : public Path {
public:
    // Tries the lock only when the path exists; a missing path is neither locked nor busy.
    explicit LockedPath(Path path = Path());
    LockedPath(LockedPath&& other) noexcept;
    // Exchanges the two: the lock this object held is released when `other` is destroyed.
    LockedPath& operator=(LockedPath&& other) noexcept;
    LockedPath(const LockedPath&) = delete;
    LockedPath& operator=(const LockedPath&) = delete;
    ~LockedPath() override;

    bool isLocked() const { return handle_ != kInvalidHandle; }
    // True when the last attempt found the path held by another lock.
    bool isBusy() const { return busy_; }
    void setBusy(bool busy) { busy_ = busy; }

private:
    NativeHandle handle_ = kInvalidHandle;
    bool busy_ = false;
};

}  // namespace corvane
