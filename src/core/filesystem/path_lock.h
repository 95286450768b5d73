#pragma once

#include "core/filesystem/native_handle.h"
#include "core/filesystem/path.h"

namespace corvane::platform {

struct LockAttempt {
    NativeHandle handle = kInvalidHandle;
    int error = 0;               // the platform's error number when no handle was had
    bool heldElsewhere = false;  // the failure was another lock on the same path
};

// Opens an existing file or folder so that every further lock on it fails, from this process or another,
// until the handle is closed. Child processes do not inherit the handle.
LockAttempt lockPath(const Path& path, bool isDirectory, bool isRegularFile);

// Closes a lock's handle: 0, or the platform's error number.
int unlockHandle(NativeHandle handle);

}  // namespace corvane::platform
