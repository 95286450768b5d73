#include "core/system/process_exit.h"

#include <windows.h>

namespace corvane {

// An exiting process has its exit code set before the libraries are unloaded; until then it reads STILL_ACTIVE.
bool processIsExiting() noexcept {
    DWORD code = 0;
    return ::GetExitCodeProcess(::GetCurrentProcess(), &code) != 0 && code != STILL_ACTIVE;
}

}  // namespace corvane
