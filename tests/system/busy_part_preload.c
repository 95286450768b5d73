/* Part files that cannot be opened for a while, as when the process runs out of file handles: loaded with
 * LD_PRELOAD, this library stands in front of the C library's open calls. After failPartFileOpens(n), the next n
 * opens of files named like a part file (GUID text) fail with EMFILE before anything is opened. Part files that
 * never open, as files of another user: after refusePartFile(name), every open of that part fails with EACCES
 * until refuseNoPartFile(). Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#define EXPORTED __attribute__((visibility("default")))

typedef int (*OpenCall)(const char*, int, ...);

static OpenCall realOpen;
static OpenCall realOpen64;
static int pendingFailures;
static int failures;

/* Set while no other thread opens files; read by any. */
#define MAX_REFUSED 16
static char refused[MAX_REFUSED][37];
static int refusedCount;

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

static int isRefused(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash != NULL ? slash + 1 : path;
    const int count = __atomic_load_n(&refusedCount, __ATOMIC_ACQUIRE);
    for (int i = 0; i < count; ++i) {
        if (strcmp(refused[i], name) == 0) return 1;
    }
    return 0;
}

static int fails(const char* path) {
    if (path == NULL || !isPartName(path)) return 0;
    if (isRefused(path)) {
        errno = EACCES;
        return 1;
    }
    int pending = __atomic_load_n(&pendingFailures, __ATOMIC_SEQ_CST);
    while (pending > 0) {
        if (__atomic_compare_exchange_n(&pendingFailures, &pending, pending - 1, 0, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            __atomic_add_fetch(&failures, 1, __ATOMIC_SEQ_CST);
            errno = EMFILE;
            return 1;
        }
    }
    return 0;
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

/* The test's controls, found with dlsym. */
EXPORTED void failPartFileOpens(int count) {
    __atomic_store_n(&pendingFailures, count, __ATOMIC_SEQ_CST);
}

EXPORTED void refusePartFile(const char* name) {
    const int count = __atomic_load_n(&refusedCount, __ATOMIC_ACQUIRE);
    if (count == MAX_REFUSED || strlen(name) != 36) abort();
    memcpy(refused[count], name, 37);
    __atomic_store_n(&refusedCount, count + 1, __ATOMIC_RELEASE);
}

EXPORTED void refuseNoPartFile(void) {
    __atomic_store_n(&refusedCount, 0, __ATOMIC_RELEASE);
}

EXPORTED int failedPartFileOpens(void) {
    return __atomic_load_n(&failures, __ATOMIC_SEQ_CST);
}
