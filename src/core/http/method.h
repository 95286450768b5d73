#pragma once

#include <cstdint>
#include <iosfwd>

namespace corvane::http {

enum class Method : std::uint32_t { GET = 0, POST = 1 };

// "GET" or "POST"; nothing for any other value.
std::ostream& operator<<(std::ostream& out, Method method);

}  // namespace corvane::http
