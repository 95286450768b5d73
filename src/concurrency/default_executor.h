#pragma once

#include "concurrency/task.h"

namespace vexil::v1::detail {

// Runs each task once, soon, on a thread of the library's work pool. Stateless: every copy submits to the one pool,
// which is built by the first submission and closed, once the tasks still running are done, when the library is torn
// down at exit or unload.
// Tasks must not raise: the pool catches nothing.
struct default_executor {
    // Raises std::bad_alloc when the pool cannot take the task; the task is then not run.
    void operator()(task<void()> work) const;
};

}  // namespace vexil::v1::detail
