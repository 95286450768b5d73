#pragma once

#include <string>

namespace corvane {

// Reads the environment variable `name` into `value`; false, with `value` untouched, when it is not set.
bool getEnv(const std::string& name, std::string& value);

}  // namespace corvane
