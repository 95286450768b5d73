#pragma once

#include <string>

#include "core/filesystem/path.h"

namespace corvane {

// The mapping file "lumo.csv" in the configuration's data folder; with `create`, the folder is made when missing.
Path mappingFilePath(const std::string& configGuid, bool create);

// Stores `text` as the configuration's mapping file, with the platform's line ends, creating its folder when
// needed. The file is replaced whole or not at all, also while other threads and processes store theirs: a reader
// finds one writer's whole text, and on failure the file keeps its earlier content and
// lumo_file_not_found_or_not_readable (10) is thrown. A text that a conversion could not use is not written:
// one without a line throws lumo_file_empty (11), and one that is no UTF-8, has a malformed line or holds a
// pattern that is no regular expression throws lumo_file_invalid_format (12). Transformers built before keep the
// mapping they read.
void writeMappingFile(const std::string& configGuid, const std::string& text);

}  // namespace corvane
