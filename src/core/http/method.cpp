#include "core/http/method.h"

#include <ostream>

namespace corvane::http {

std::ostream& operator<<(std::ostream& out, Method method) {
    switch (method) {
        case Method::GET:
            return out << "GET";
        case Method::POST:
            return out << "POST";
    }
    return out;
}

}  // namespace corvane::http
