#pragma once

#include <system_error>

#include "core/filesystem/path.h"

namespace corvane::platform {

// Makes one folder, readable by the user alone, whose parent exists. True when it was made; false when a
// folder is there already; any other outcome (a file in the way included) is reported in `error`.
bool makeDirectory(const Path& path, std::error_code& error);

}  // namespace corvane::platform
