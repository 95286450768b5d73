#include "ingest/lumo/lumo_support.h"

#include <fstream>
#include <iterator>

#include "core/filesystem/filesystem.h"
#include "support/fresh_guid.h"

namespace corvane::test {

LumoConfig::LumoConfig() : guid_(freshGuid()) {}

LumoConfig::~LumoConfig() {
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
}

std::filesystem::path LumoConfig::folder() const {
    return getDataSubfolder(guid_, false).native();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace corvane::test
