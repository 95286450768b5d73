#pragma once

#include <string>

namespace corvane {

// A new random GUID as 36 characters: lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 joined by '-'.
std::string generateUUID();

}  // namespace corvane
