#include "core/http/request.h"

#include <utility>

namespace corvane::http {

void Request::setHeader(std::string name, std::string value) {
    headers.insert_or_assign(std::move(name), std::move(value));
}

}  // namespace corvane::http
