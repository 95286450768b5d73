#include "core/filesystem/path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace corvane::platform {

namespace {

// Someone may remove or replace the folder between our open and our lock (a folder is deleted while its
// holder still has it locked). Then we hold a lock on a name that is gone, and try the path again.
constexpr int kAttempts = 4;

bool sameObject(int fd, const char* path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

LockAttempt lockPath(const Path& path, bool isDirectory, bool /*isRegularFile*/) {
    const char* name = path.native().c_str();
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (isDirectory ? O_DIRECTORY : 0);
    LockAttempt attempt;
    for (int i = 0; i < kAttempts; ++i) {
        const int fd = ::open(name, flags);
        if (fd < 0) {
            attempt.error = errno;
            return attempt;
        }
        // flock locks belong to the open file, so a second open in this process is excluded like another
        // process is.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            attempt.error = errno;
            attempt.heldElsewhere = attempt.error == EWOULDBLOCK;
            ::close(fd);
            return attempt;
        }
        if (sameObject(fd, name)) {
            attempt.handle = fd;
            return attempt;
        }
        ::close(fd);
        attempt.error = ENOENT;
    }
    return attempt;
}

int unlockHandle(NativeHandle handle) {
    return ::close(static_cast<int>(handle)) == 0 ? 0 : errno;
}

}  // namespace corvane::platform
