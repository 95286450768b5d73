#include "concurrency/windows/process_exit.h"

#include <windows.h>

namespace vexil::v1::detail {
namespace {

using ShutdownInProgress = BOOLEAN(WINAPI*)();

// Looked up once, while the library loads: a lookup takes the loader lock, which the thread that unloads the
// library holds while it waits for the library's threads, and those call this function.
const ShutdownInProgress shutdownInProgress = reinterpret_cast<ShutdownInProgress>(
    reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));

}  // namespace

// Wine still reports STILL_ACTIVE while the loader unloads the libraries of an ending process.
bool processIsExiting() noexcept {
    if (shutdownInProgress != nullptr && shutdownInProgress()) return true;
    DWORD code = STILL_ACTIVE;
    return ::GetExitCodeProcess(::GetCurrentProcess(), &code) != 0 && code != STILL_ACTIVE;
}

}  // namespace vexil::v1::detail
