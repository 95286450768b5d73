/* Part files that cannot be opened for a while, as when the process runs out of file handles: loaded with
 * LD_PRELOAD, this library stands in front of the C library's open calls. After failPartFileOpens(n), the next n
 * opens of files named like a part file (GUID text) fail with EMFILE before anything is opened. Part files that
 * never open, as files of another user: after refusePartFile(name), every open of that part fails with EACCES
 * until refuseNoPartFile(). A part damaged while open: after breakPartFile(name), its opens fail so too, every
 * read of a descriptor open on it fails with EIO, and its deletion fails with EACCES, until refuseNoPartFile().
 * A queue's manifest that cannot be opened for a moment: after failManifestOpens(n), the next n opens of a file
 * named "manifest" fail with EMFILE. Part files that fail now and then: CORVANE_TEST_FLAKY_PARTS (see below).
 * Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

typedef int (*OpenCall)(const char*, int, ...);
typedef ssize_t (*ReadCall)(int, void*, size_t, off_t);
typedef ssize_t (*Read64Call)(int, void*, size_t, off64_t);
typedef int (*RemoveCall)(const char*);

static OpenCall realOpen;
static OpenCall realOpen64;
static ReadCall realPread;
static Read64Call realPread64;
static RemoveCall realRemove;
static RemoveCall realUnlink;
/* Opens still to fail, and those that failed. */
struct Failures {
    int pending;
    int count;
};
static struct Failures partFailures;
static struct Failures manifestFailures;

/* Set while no other thread opens files; read by any. */
#define MAX_REFUSED 16
static char refused[MAX_REFUSED][37];
static int refusedCount;
static char broken[37];
static int isBroken;

/* Read once, at load, from CORVANE_TEST_FLAKY_PARTS ("EMFILE %,EACCES %,unlink %"): the share of part-file opens
 * that fail with each error, and of part-file deletions that fail with EACCES, drawn at random. */
static int flakyEmfile, flakyEacces, flakyUnlink;
static unsigned long long flakyState;

/* POSIX lets a function pointer travel through a void* like this, which a plain cast would not do in ISO C. */
static void lookUp(const char* name, void* function, size_t size) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL) abort();
    memcpy(function, &symbol, size);
}

/* At load, before the test's threads exist; a call made earlier finds its definition itself. */
__attribute__((constructor)) static void findCalls(void) {
    lookUp("open", &realOpen, sizeof realOpen);
    lookUp("open64", &realOpen64, sizeof realOpen64);
    lookUp("pread", &realPread, sizeof realPread);
    lookUp("pread64", &realPread64, sizeof realPread64);
    lookUp("remove", &realRemove, sizeof realRemove);
    lookUp("unlink", &realUnlink, sizeof realUnlink);
    const char* flaky = getenv("CORVANE_TEST_FLAKY_PARTS");
    if (flaky != NULL && *flaky != '\0') {
        int* const shares[] = {&flakyEmfile, &flakyEacces, &flakyUnlink};
        char* end = NULL;
        for (int i = 0; i < 3; ++i) {
            *shares[i] = (int)strtol(i == 0 ? flaky : end + 1, &end, 10);
            if (*end != (i < 2 ? ',' : '\0')) abort();
        }
    }
    flakyState = (unsigned long long)getpid() * 0x9E3779B97F4A7C15ull;
}

/* True for `percent` of the calls, at random (a step of splitmix64). */
static int draws(int percent) {
    if (percent <= 0) return 0;
    unsigned long long z = __atomic_add_fetch(&flakyState, 0x9E3779B97F4A7C15ull, __ATOMIC_RELAXED);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (int)((z ^ (z >> 31)) % 100) < percent;
}

/* 8-4-4-4-12 hexadecimal digits, the whole name. */
static int isPartName(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash != NULL ? slash + 1 : path;
    if (strlen(name) != 36) return 0;
    for (int i = 0; i < 36; ++i) {
        const int dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !isxdigit((unsigned char)name[i])) return 0;
    }
    return 1;
}

static const char* nameOf(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

static int isBrokenPath(const char* path) {
    return path != NULL && __atomic_load_n(&isBroken, __ATOMIC_ACQUIRE) && strcmp(nameOf(path), broken) == 0;
}

static int isBrokenDescriptor(int fd) {
    if (!__atomic_load_n(&isBroken, __ATOMIC_ACQUIRE)) return 0;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return 0;
    target[length] = '\0';
    return isBrokenPath(target);
}

static int isRefused(const char* path) {
    const char* name = nameOf(path);
    const int count = __atomic_load_n(&refusedCount, __ATOMIC_ACQUIRE);
    for (int i = 0; i < count; ++i) {
        if (strcmp(refused[i], name) == 0) return 1;
    }
    return 0;
}

/* Takes one of the failures still pending, if any, and counts it. */
static int takeFailure(struct Failures* failures) {
    int left = __atomic_load_n(&failures->pending, __ATOMIC_SEQ_CST);
    while (left > 0) {
        if (__atomic_compare_exchange_n(&failures->pending, &left, left - 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            __atomic_add_fetch(&failures->count, 1, __ATOMIC_SEQ_CST);
            errno = EMFILE;
            return 1;
        }
    }
    return 0;
}

static int fails(const char* path) {
    if (path != NULL && strcmp(nameOf(path), "manifest") == 0) return takeFailure(&manifestFailures);
    if (path == NULL || !isPartName(path)) return 0;
    if (isRefused(path) || isBrokenPath(path)) {
        errno = EACCES;
        return 1;
    }
    if (draws(flakyEmfile)) {
        errno = EMFILE;
        return 1;
    }
    if (draws(flakyEacces)) {
        errno = EACCES;
        return 1;
    }
    return takeFailure(&partFailures);
}

/* The mode is there only when the flags create a file. */
static mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

EXPORTED int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (fails(path)) return -1;
    if (realOpen == NULL) lookUp("open", &realOpen, sizeof realOpen);
    return realOpen(path, flags, mode);
}

EXPORTED int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (fails(path)) return -1;
    if (realOpen64 == NULL) lookUp("open64", &realOpen64, sizeof realOpen64);
    return realOpen64(path, flags, mode);
}

EXPORTED ssize_t pread(int fd, void* data, size_t length, off_t offset) {
    if (isBrokenDescriptor(fd)) {
        errno = EIO;
        return -1;
    }
    if (realPread == NULL) lookUp("pread", &realPread, sizeof realPread);
    return realPread(fd, data, length, offset);
}

EXPORTED ssize_t pread64(int fd, void* data, size_t length, off64_t offset) {
    if (isBrokenDescriptor(fd)) {
        errno = EIO;
        return -1;
    }
    if (realPread64 == NULL) lookUp("pread64", &realPread64, sizeof realPread64);
    return realPread64(fd, data, length, offset);
}

static int deletionFails(const char* path) {
    if (path == NULL) return 0;
    if (isBrokenPath(path) || (isPartName(path) && draws(flakyUnlink))) {
        errno = EACCES;
        return 1;
    }
    return 0;
}

EXPORTED int remove(const char* path) {
    if (deletionFails(path)) return -1;
    if (realRemove == NULL) lookUp("remove", &realRemove, sizeof realRemove);
    return realRemove(path);
}

EXPORTED int unlink(const char* path) {
    if (deletionFails(path)) return -1;
    if (realUnlink == NULL) lookUp("unlink", &realUnlink, sizeof realUnlink);
    return realUnlink(path);
}

/* The test's controls, found with dlsym. */
EXPORTED void failPartFileOpens(int count) {
    __atomic_store_n(&partFailures.pending, count, __ATOMIC_SEQ_CST);
}

EXPORTED void failManifestOpens(int count) {
    __atomic_store_n(&manifestFailures.pending, count, __ATOMIC_SEQ_CST);
}

EXPORTED int failedManifestOpens(void) {
    return __atomic_load_n(&manifestFailures.count, __ATOMIC_SEQ_CST);
}

EXPORTED void refusePartFile(const char* name) {
    const int count = __atomic_load_n(&refusedCount, __ATOMIC_ACQUIRE);
    if (count == MAX_REFUSED || strlen(name) != 36) abort();
    memcpy(refused[count], name, 37);
    __atomic_store_n(&refusedCount, count + 1, __ATOMIC_RELEASE);
}

EXPORTED void breakPartFile(const char* name) {
    if (strlen(name) != 36) abort();
    memcpy(broken, name, 37);
    __atomic_store_n(&isBroken, 1, __ATOMIC_RELEASE);
}

EXPORTED void refuseNoPartFile(void) {
    __atomic_store_n(&refusedCount, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&isBroken, 0, __ATOMIC_RELEASE);
}

EXPORTED int failedPartFileOpens(void) {
    return __atomic_load_n(&partFailures.count, __ATOMIC_SEQ_CST);
}
