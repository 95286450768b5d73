#include "core/system/thread_id.h"

#include <windows.h>

namespace corvane {

std::uint64_t currentThreadId() noexcept {
    return ::GetCurrentThreadId();
}

}  // namespace corvane
