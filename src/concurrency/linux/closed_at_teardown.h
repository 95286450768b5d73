#pragma once

#include <utility>

namespace vexil::v1::detail {

// A process-wide object of the library, built on first use, that the library's teardown (at exit and at unload
// alike) closes and never destroys: work that arrives after the close finds it closed rather than gone. The close
// is a static destructor, which belongs to the library's own teardown; an exit handler belongs to the process's
// exit, and not every runtime runs it when a library is unloaded. Once closed, `T` holds no memory of the heap,
// so an unload leaves nothing behind.
template <typename T>
class ClosedAtTeardown {
public:
    ClosedAtTeardown() : object_() {}
    ~ClosedAtTeardown() { object_.close(); }
    ClosedAtTeardown(const ClosedAtTeardown&) = delete;
    ClosedAtTeardown& operator=(const ClosedAtTeardown&) = delete;

    T& get() noexcept { return object_; }

private:
    union {
        T object_;
    };
};

}  // namespace vexil::v1::detail
