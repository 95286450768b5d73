/* A full disk for a test process, without root: loaded with LD_PRELOAD, this library stands in front of the C
 * library's calls that write or allocate file data. While the file named by CORVANE_TEST_FULL_DISK_FLAG exists,
 * those calls fail with ENOSPC for regular files below the folder CORVANE_TEST_FULL_DISK_ROOT, before they change
 * anything; every other call, and every call while the flag is absent, goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

/* Read once, at load, before the test's threads exist. */
static const char* flagPath;
static char root[PATH_MAX];
static size_t rootLength;

/* The C library's definitions, found by name. POSIX lets a function pointer travel through a void* like this,
 * which a plain cast would not do in ISO C. */
static void lookUp(const char* name, void* function, size_t size) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL) abort();
    memcpy(function, &symbol, size);
}

typedef ssize_t (*WriteCall)(int, const void*, size_t);
typedef ssize_t (*PositionedWriteCall)(int, const void*, size_t, off_t);
typedef int (*PosixAllocateCall)(int, off_t, off_t);
typedef int (*AllocateCall)(int, int, off_t, off_t);
typedef int (*TruncateCall)(int, off_t);

static struct {
    WriteCall write;
    PositionedWriteCall pwrite, pwrite64;
    PosixAllocateCall posix_fallocate, posix_fallocate64;
    AllocateCall fallocate, fallocate64;
    TruncateCall ftruncate, ftruncate64;
} real;

/* At load, before the test's threads exist; a call made earlier, while the process is still single-threaded,
 * finds its definition itself. */
#define REAL(name) (real.name != NULL ? real.name : (lookUp(#name, &real.name, sizeof real.name), real.name))

__attribute__((constructor)) static void readSettings(void) {
    lookUp("write", &real.write, sizeof real.write);
    lookUp("pwrite", &real.pwrite, sizeof real.pwrite);
    lookUp("pwrite64", &real.pwrite64, sizeof real.pwrite64);
    lookUp("posix_fallocate", &real.posix_fallocate, sizeof real.posix_fallocate);
    lookUp("posix_fallocate64", &real.posix_fallocate64, sizeof real.posix_fallocate64);
    lookUp("fallocate", &real.fallocate, sizeof real.fallocate);
    lookUp("fallocate64", &real.fallocate64, sizeof real.fallocate64);
    lookUp("ftruncate", &real.ftruncate, sizeof real.ftruncate);
    lookUp("ftruncate64", &real.ftruncate64, sizeof real.ftruncate64);

    const char* flag = getenv("CORVANE_TEST_FULL_DISK_FLAG");
    const char* folder = getenv("CORVANE_TEST_FULL_DISK_ROOT");
    if (flag == NULL || folder == NULL || realpath(folder, root) == NULL) return;
    flagPath = strdup(flag);
    rootLength = strlen(root);
}

/* Whether a call on `fd` finds the disk full. */
static int isFull(int fd) {
    struct stat status;
    char link[64];
    char target[PATH_MAX];
    if (flagPath == NULL || access(flagPath, F_OK) != 0) return 0;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0 || (size_t)length <= rootLength) return 0;
    target[length] = '\0';
    return strncmp(target, root, rootLength) == 0 && target[rootLength] == '/';
}

/* Growing a file takes space; cutting it back never fails for want of it. */
static int grows(int fd, off_t length) {
    struct stat status;
    return fstat(fd, &status) == 0 && length > status.st_size && isFull(fd);
}

static int failWith(int error) {
    errno = error;
    return -1;
}

EXPORTED ssize_t write(int fd, const void* data, size_t size) {
    if (size > 0 && isFull(fd)) return failWith(ENOSPC);
    return REAL(write)(fd, data, size);
}

EXPORTED ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    if (size > 0 && isFull(fd)) return failWith(ENOSPC);
    return REAL(pwrite)(fd, data, size, offset);
}

EXPORTED ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    if (size > 0 && isFull(fd)) return failWith(ENOSPC);
    return REAL(pwrite64)(fd, data, size, offset);
}

/* posix_fallocate reports its error as its result. */
EXPORTED int posix_fallocate(int fd, off_t offset, off_t length) {
    if (isFull(fd)) return ENOSPC;
    return REAL(posix_fallocate)(fd, offset, length);
}

EXPORTED int posix_fallocate64(int fd, off_t offset, off_t length) {
    if (isFull(fd)) return ENOSPC;
    return REAL(posix_fallocate64)(fd, offset, length);
}

EXPORTED int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (isFull(fd)) return failWith(ENOSPC);
    return REAL(fallocate)(fd, mode, offset, length);
}

EXPORTED int fallocate64(int fd, int mode, off_t offset, off_t length) {
    if (isFull(fd)) return failWith(ENOSPC);
    return REAL(fallocate64)(fd, mode, offset, length);
}

EXPORTED int ftruncate(int fd, off_t length) {
    if (grows(fd, length)) return failWith(ENOSPC);
    return REAL(ftruncate)(fd, length);
}

EXPORTED int ftruncate64(int fd, off_t length) {
    if (grows(fd, length)) return failWith(ENOSPC);
    return REAL(ftruncate64)(fd, length);
}
