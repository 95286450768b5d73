#include "concurrency/future.h"

namespace vexil::v1 {

const char* future_error::what() const noexcept {
    switch (code_) {
        case 1:
            return "broken promise";
        case 2:
            return "reduction failed";
        case 3:
            return "no state";
        default:
            // Never null: callers build messages from it.
            return "";
    }
}

}  // namespace vexil::v1
