#include "concurrency/default_executor.h"

#include <cstdlib>

#include "concurrency/linux/thread_pool.h"

namespace vexil::v1::detail {

namespace {

ThreadPool& workPool() {
    // Never destroyed, only closed: a task submitted after the exit handler ran finds the pool closed, not gone.
    static ThreadPool& pool = []() -> ThreadPool& {
        auto& created = *new ThreadPool;
        std::atexit([] { workPool().close(); });
        return created;
    }();
    return pool;
}

}  // namespace

void default_executor::operator()(task<void()> work) const {
    workPool().submit(std::move(work));
}

}  // namespace vexil::v1::detail
