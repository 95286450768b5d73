#pragma once

namespace corvane {

// True once the process has begun to exit, when threads that others wait for may be gone: blocking waits end
// at once then instead of waiting for work that will never finish.
bool processIsExiting() noexcept;

}  // namespace corvane
