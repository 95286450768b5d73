#include "core/filesystem/path_lock.h"

#include <windows.h>

namespace corvane::platform {

LockAttempt lockPath(const Path& path, bool isDirectory, bool isRegularFile) {
    DWORD flags = 0;
    if (isDirectory) flags |= FILE_FLAG_BACKUP_SEMANTICS;
    if (isRegularFile) flags |= FILE_ATTRIBUTE_NORMAL;
    // Full access shared only for reading and deletion: every further such open meets a sharing
    // violation, while the holder can still remove the folder's contents by name. No security
    // attributes, so child processes do not inherit the handle.
    const HANDLE handle = ::CreateFileW(path.native().c_str(), GENERIC_ALL, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, flags, nullptr);
    LockAttempt attempt;
    if (handle != INVALID_HANDLE_VALUE) {
        attempt.handle = reinterpret_cast<NativeHandle>(handle);
        return attempt;
    }
    const DWORD error = ::GetLastError();
    attempt.error = static_cast<int>(error);
    attempt.heldElsewhere = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    return attempt;
}

int unlockHandle(NativeHandle handle) {
    return ::CloseHandle(reinterpret_cast<HANDLE>(handle)) ? 0 : static_cast<int>(::GetLastError());
}

}  // namespace corvane::platform
