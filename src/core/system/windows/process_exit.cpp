#include "core/system/process_exit.h"

#include <windows.h>

namespace corvane {

// ExitProcess has begun once the loader is unloading the libraries of the ending process (Wine still reports
// STILL_ACTIVE then), or once the exit code is set.
bool processIsExiting() noexcept {
    using ShutdownInProgress = BOOLEAN(WINAPI*)();
    const auto shutdownInProgress = reinterpret_cast<ShutdownInProgress>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    if (shutdownInProgress != nullptr && shutdownInProgress()) return true;
    DWORD code = 0;
    return ::GetExitCodeProcess(::GetCurrentProcess(), &code) != 0 && code != STILL_ACTIVE;
}

}  // namespace corvane
