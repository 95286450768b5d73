#include "concurrency/windows/task_system.h"

#include "concurrency/windows/process_exit.h"

#include <new>

// The image this code is linked into, as the linker names it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace vexil::v1::detail {

namespace {

// The code is part of the program itself rather than of a library that it loaded: such code is never unloaded, so
// its exit handlers run only because the process ends.
bool linkedIntoProgram() {
    return reinterpret_cast<HMODULE>(&__ImageBase) == GetModuleHandleW(nullptr);
}

}  // namespace

TaskSystem::TaskSystem() : pool_(CreateThreadpool(nullptr)) {
    if (!pool_) throw std::bad_alloc();
    group_.reset(CreateThreadpoolCleanupGroup());
    if (!group_) throw std::bad_alloc();
    InitializeThreadpoolEnvironment(&environment_);
    SetThreadpoolCallbackPool(&environment_, pool_.get());
    SetThreadpoolCallbackCleanupGroup(&environment_, group_.get(), nullptr);
}

void TaskSystem::close() {
    if (closed_.exchange(true)) return;
    // When the library unloads because the process ends, the pool's threads are already gone and the loader lock is
    // held: no callback can finish any more, so waiting for them would never return. The process takes it all.
    if (processIsExiting()) {
        (void)pool_.release();
        (void)group_.release();
        return;
    }
    CloseThreadpoolCleanupGroupMembers(group_.get(), FALSE, nullptr);
    // At the end of the program the pool stays open: closing it would send its idle threads out through their own
    // exit just as ExitProcess ends them, a race that Wine does not always survive. ExitProcess ends them instead.
    if (linkedIntoProgram()) {
        (void)pool_.release();
        (void)group_.release();
        return;
    }
    group_.reset();
    pool_.reset();
}

}  // namespace vexil::v1::detail
