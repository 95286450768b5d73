#include "core/system/environment.h"

#include <stdlib.h>

namespace corvane {

bool getEnv(const std::string& name, std::string& value) {
    // Asked without a buffer, the runtime reports the size the value needs, NUL included (some runtimes also
    // return ERANGE then); 0 means the variable is not set.
    std::size_t size = 0;
    ::getenv_s(&size, nullptr, 0, name.c_str());
    if (size == 0) return false;
    std::string read(size, '\0');
    if (::getenv_s(&size, read.data(), read.size(), name.c_str()) != 0 || size == 0) return false;
    read.resize(size - 1);
    value = std::move(read);
    return true;
}

}  // namespace corvane
