#pragma once

#include <string>

#include "core/filesystem/path.h"

namespace corvane {

// The mapping file "lumo.csv" in the configuration's data folder; with `create`, the folder is made when missing.
Path mappingFilePath(const std::string& configGuid, bool create);

// Stores `text` unchanged as the configuration's mapping file, creating its folder when needed. The file is
// replaced whole or not at all: on failure it keeps its earlier content and lumo_file_not_found_or_not_readable
// (10) is thrown. Transformers built before keep the mapping they read.
void writeMappingFile(const std::string& configGuid, const std::string& text);

}  // namespace corvane
