#include "concurrency/default_executor.h"

#include "concurrency/linux/closed_at_teardown.h"
#include "concurrency/linux/thread_pool.h"

namespace vexil::v1::detail {

namespace {

ThreadPool& workPool() {
    static ClosedAtTeardown<ThreadPool> pool;
    return pool.get();
}

}  // namespace

void default_executor::operator()(task<void()> work) const {
    workPool().submit(std::move(work));
}

}  // namespace vexil::v1::detail
