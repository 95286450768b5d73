#include "core/system/thread_id.h"

#include <unistd.h>

namespace corvane {

std::uint64_t currentThreadId() noexcept {
    return static_cast<std::uint64_t>(::gettid());
}

}  // namespace corvane
