#include "core/system/process_exit.h"

#include <atomic>

namespace corvane {
namespace {

// Threads keep running while a Linux process exits or unloads the library, so the waits of static destructors can
// still finish; only once the library itself is torn down does nothing it waits for run any more.
std::atomic<bool> exiting{false};

// Static objects are destroyed in the reverse order of their construction, at exit and at unload alike. Built
// before every other static of the library, this one is destroyed after the last of them. (A destructor function
// would run first at unload, while the library's statics are still to be destroyed and their waits still needed.)
struct TeardownWatch {
    ~TeardownWatch() { exiting.store(true, std::memory_order_release); }
};
[[gnu::init_priority(101)]] TeardownWatch teardownWatch;

}  // namespace

bool processIsExiting() noexcept {
    return exiting.load(std::memory_order_acquire);
}

}  // namespace corvane
