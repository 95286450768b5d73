#include "core/system/process_exit.h"

#include <windows.h>

namespace corvane {
namespace {

using ShutdownInProgress = BOOLEAN(WINAPI*)();

// Looked up once, while the library loads: a lookup takes the loader lock, which the thread that unloads the
// library holds while it waits for the library's threads, and those call this function.
const ShutdownInProgress shutdownInProgress = reinterpret_cast<ShutdownInProgress>(
    reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));

}  // namespace

// ExitProcess has begun once the loader is unloading the libraries of the ending process (Wine still reports
// STILL_ACTIVE then), or once the exit code is set.
bool processIsExiting() noexcept {
    if (shutdownInProgress != nullptr && shutdownInProgress()) return true;
    DWORD code = 0;
    return ::GetExitCodeProcess(::GetCurrentProcess(), &code) != 0 && code != STILL_ACTIVE;
}

}  // namespace corvane
