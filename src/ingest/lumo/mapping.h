#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/filesystem/path.h"

namespace corvane::service::ingest {

// One data row of a mapping file.
struct MappingRule {
    // Name to value, from the row's CONFIG cells.
    std::unordered_map<std::string, std::string> options;
    // (member key, pattern its value must match), one per non-empty IN_ cell, in column order.
    std::vector<std::pair<std::string, std::string>> in;
    // (member key, template of its new value), one per non-empty OUT_ cell, in column order.
    std::vector<std::pair<std::string, std::string>> out;
    // The number of pairs in `in` as loaded.
    std::size_t inCount = 0;
};

// A loaded mapping file: its rules in file order and the keys of its IN_ and OUT_ columns in header order.
struct Mapping {
    std::vector<MappingRule> rules;
    std::vector<std::string> inKeys;
    std::vector<std::string> outKeys;
};

// Reads the mapping file at `path` into `mapping`, which is emptied first and stays empty on failure.
// Throws std::system_error: lumo_file_not_found_or_not_readable, lumo_file_empty, lumo_file_invalid_format,
// or unknown for any other reading failure.
void loadFrom(const Path& path, Mapping& mapping);

// Reads the text of a mapping file as loadFrom reads the file, and throws as it does for a text that has no line
// (lumo_file_empty) or a malformed one (lumo_file_invalid_format).
Mapping mappingFromText(const std::string& text);

}  // namespace corvane::service::ingest
