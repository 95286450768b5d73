#pragma once

#include <string>

#include "core/filesystem/path.h"

// The per-user folders below which the library keeps its data and its logs, as each platform names them.
// A folder the platform cannot name is an empty path, with the reason in `failure`.
namespace corvane::platform {

Path userDataFolder(std::string& failure);
Path userLogBaseFolder(std::string& failure);

}  // namespace corvane::platform
