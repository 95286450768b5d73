#include "concurrency/default_executor.h"

#include <memory>
#include <new>

#include "concurrency/windows/task_system.h"

namespace vexil::v1::detail {

namespace {

struct WorkPool;

// Runs the task that `context` owns, then closes its one-use work item and frees the task.
void CALLBACK runWork(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK item) {
    const std::unique_ptr<task<void()>> work(static_cast<task<void()>*>(context));
    (*work)();
    CloseThreadpoolWork(item);
}

}  // namespace

void default_executor::operator()(task<void()> work) const {
    auto& system = taskSystemOf<WorkPool>();
    if (system.closed()) return;
    auto context = std::make_unique<task<void()>>(std::move(work));
    const PTP_WORK item = CreateThreadpoolWork(&runWork, context.get(), system.environment());
    if (item == nullptr) throw std::bad_alloc();
    context.release();  // runWork owns it from here on
    SubmitThreadpoolWork(item);
}

}  // namespace vexil::v1::detail
