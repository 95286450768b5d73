#include "ingest/lumo/mapping_file.h"

#include "core/filesystem/filesystem.h"
#include "core/types/error.h"

namespace corvane {

Path mappingFilePath(const std::string& configGuid, bool create) {
    return getDataSubfolder(configGuid, create) / "lumo.csv";
}

void writeMappingFile(const std::string& configGuid, const std::string& text) {
    if (!Filesystem::replaceTextFile(mappingFilePath(configGuid, true), text)) {
        throw makeError(CorvaneError::lumo_file_not_found_or_not_readable, "cannot write the mapping file");
    }
}

}  // namespace corvane
