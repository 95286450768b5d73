#include "core/system/environment.h"

#include <cstdlib>

namespace corvane {

bool getEnv(const std::string& name, std::string& value) {
    const char* found = std::getenv(name.c_str());
    if (found == nullptr) return false;
    value = found;
    return true;
}

}  // namespace corvane
