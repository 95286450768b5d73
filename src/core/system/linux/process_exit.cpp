#include "core/system/process_exit.h"

#include <atomic>

namespace corvane {
namespace {

// Threads keep running while a Linux process exits, so the waits of static destructors can still finish; only
// once the library itself is torn down does nothing it waits for run any more.
std::atomic<bool> exiting{false};

[[gnu::destructor]] void onUnload() {
    exiting.store(true, std::memory_order_release);
}

}  // namespace

bool processIsExiting() noexcept {
    return exiting.load(std::memory_order_acquire);
}

}  // namespace corvane
