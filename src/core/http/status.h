#pragma once

#include <iosfwd>

namespace corvane::http {

// A response status: the numeric HTTP status, 0 while none has arrived.
enum class Status : int {};

// The value, a blank and the status name ("404 NotFound"), or "unknown" in place of the name of a status
// that has none.
std::ostream& operator<<(std::ostream& out, Status status);

}  // namespace corvane::http
