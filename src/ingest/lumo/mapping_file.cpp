#include "ingest/lumo/mapping_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/filesystem/filesystem.h"
#include "core/types/error.h"

namespace corvane {

Path mappingFilePath(const std::string& configGuid, bool create) {
    return getDataSubfolder(configGuid, create) / "lumo.csv";
}

void writeMappingFile(const std::string& configGuid, const std::string& text) {
    const Path path = mappingFilePath(configGuid, true);
    // Written beside the file and then renamed over it, so that a failed write leaves the old mapping whole.
    const Path staged = path + ".tmp";
    const auto fail = [&staged] {
        std::error_code ignored;
        std::filesystem::remove(staged.native(), ignored);
        return makeError(CorvaneError::lumo_file_not_found_or_not_readable, "cannot write the mapping file");
    };

    std::ofstream out(staged.native(), std::ios::out | std::ios::trunc);
    if (!out) throw fail();
    std::error_code ec;
    std::filesystem::permissions(staged.native(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    out << text;
    out.close();
    if (!out) throw fail();
    std::filesystem::rename(staged.native(), path.native(), ec);
    if (ec) throw fail();
}

}  // namespace corvane
