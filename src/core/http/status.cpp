#include "core/http/status.h"

#include <ostream>

#include "core/http/http_error.h"

namespace corvane::http {

std::ostream& operator<<(std::ostream& out, Status status) {
    const int value = static_cast<int>(status);
    const std::string_view name = statusName(value);
    return out << value << ' ' << (name.empty() ? std::string_view("unknown") : name);
}

}  // namespace corvane::http
