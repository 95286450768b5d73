#include "ingest/lumo/mapping_file.h"

#include "core/filesystem/filesystem.h"
#include "core/json/json_read_guard.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "ingest/lumo/compiled_mapping.h"
#include "ingest/lumo/mapping.h"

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
    // A mapping that the conversions could not read, or whose patterns they could not use, is refused with the
    // code that they would give, and the mapping in force stays.
    const service::ingest::Mapping mapping = service::ingest::mappingFromText(text);
    if (const std::string* pattern = CompiledMapping::unusablePattern(mapping)) {
        CORVANE_SLOG(error, "the mapping of configGuid="
                                << configGuid << " holds a pattern that is no regular expression: " << *pattern);
        throw makeError(CorvaneError::lumo_file_invalid_format, "a pattern of the mapping is no regular expression");
    }
    if (!Filesystem::replaceTextFile(mappingFilePath(configGuid, true), text)) {
        throw makeError(CorvaneError::lumo_file_not_found_or_not_readable, "cannot write the mapping file");
    }
}

}  // namespace corvane
