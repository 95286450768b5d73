#include "core/system/thread_id.h"

#include <pthread.h>
#include <unistd.h>

namespace corvane {
namespace {

// gettid is a system call, and every log line asks for it: each thread asks once. 0 is no thread's id.
thread_local pid_t cachedId = 0;

// A forked child runs on a copy of the forking thread, which has a new id there; the handler runs on that thread
// in the child, so its copy of the cache is the only one to forget.
[[maybe_unused]] const int forgetInChild = ::pthread_atfork(nullptr, nullptr, [] { cachedId = 0; });

}  // namespace

std::uint64_t currentThreadId() noexcept {
    if (cachedId == 0) cachedId = ::gettid();
    return static_cast<std::uint64_t>(cachedId);
}

}  // namespace corvane
