#include "core/system/process_exit.h"

#include "concurrency/windows/process_exit.h"

namespace corvane {

// The pools ask the same question when they close, so both take one answer.
bool processIsExiting() noexcept {
    return vexil::v1::detail::processIsExiting();
}

}  // namespace corvane
