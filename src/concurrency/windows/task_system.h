#pragma once

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace vexil::v1::detail {

// One private pool of the system thread pool, with the callback environment that binds every work item and timer
// made through it to the pool and to one cleanup group. Each of the two pools (work and timer) has one, built on
// first use and never destroyed; an exit handler closes it.
class TaskSystem {
public:
    // Raises std::bad_alloc when the pool or its cleanup group cannot be created.
    TaskSystem();
    TaskSystem(const TaskSystem&) = delete;
    TaskSystem& operator=(const TaskSystem&) = delete;

    PTP_CALLBACK_ENVIRON environment() { return &environment_; }
    bool closed() const { return closed_.load(); }

    // Releases every work item and timer still in the group without cancelling their callbacks and returns when the
    // running ones have finished; then closes the group and the pool, unless the process is ending.
    void close();

private:
    struct PoolCloser {
        void operator()(PTP_POOL pool) const noexcept { CloseThreadpool(pool); }
    };
    struct GroupCloser {
        void operator()(PTP_CLEANUP_GROUP group) const noexcept { CloseThreadpoolCleanupGroup(group); }
    };

    std::unique_ptr<TP_POOL, PoolCloser> pool_;
    std::unique_ptr<TP_CLEANUP_GROUP, GroupCloser> group_;
    TP_CALLBACK_ENVIRON environment_;
    std::atomic<bool> closed_ = false;
};

// The pool's TaskSystem, built by the first call (a failed build is repeated by the next one) with an exit handler
// that closes it. `Pool` is a tag that gives each pool its own system.
template <typename Pool>
TaskSystem& taskSystemOf() {
    static TaskSystem& system = []() -> TaskSystem& {
        auto& created = *new TaskSystem;
        std::atexit([] { taskSystemOf<Pool>().close(); });
        return created;
    }();
    return system;
}

}  // namespace vexil::v1::detail
