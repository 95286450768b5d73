#include "ingest/lumo/mapping_file.h"

#include "core/filesystem/filesystem.h"
#include "core/json/json_read_guard.h"
#include "core/logging/log.h"
#include "core/types/error.h"

namespace corvane {

namespace {
constexpr const char* kLogModule = "mapping";
}  // namespace

Path mappingFilePath(const std::string& configGuid, bool create) {
    return getDataSubfolder(configGuid, create) / "lumo.csv";
}

void writeMappingFile(const std::string& configGuid, const std::string& text) {
    // Its names and templates become the texts of converted events, which must be UTF-8.
    if (!isUtf8(text)) {
        CORVANE_SLOG(error, "the mapping of configGuid=" << configGuid << " is not UTF-8");
        throw makeError(CorvaneError::lumo_file_invalid_format, "the mapping is not UTF-8");
    }
    if (!Filesystem::replaceTextFile(mappingFilePath(configGuid, true), text)) {
        throw makeError(CorvaneError::lumo_file_not_found_or_not_readable, "cannot write the mapping file");
    }
}

}  // namespace corvane
