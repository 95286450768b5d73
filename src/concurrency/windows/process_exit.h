#pragma once

namespace vexil::v1::detail {

// ExitProcess has begun: the loader is unloading the libraries of the ending process, or the exit code is set.
// The pools' threads may be gone then, so nothing may wait for them.
bool processIsExiting() noexcept;

}  // namespace vexil::v1::detail
