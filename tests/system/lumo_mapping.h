#pragma once

#include <string>

namespace corvane::test {

// A mapping of 2,000 rules that name `tag` in each of their patterns: about 40 KB, so that a file cut short or
// mixed from two writers shows.
inline std::string lumoMappingOf(const std::string& tag) {
    std::string mapping = "CONFIG,IN_action,OUT_event.type\n";
    for (int rule = 0; rule < 2000; ++rule) mapping += "," + tag + "-" + std::to_string(rule) + ",seen\n";
    return mapping;
}

}  // namespace corvane::test
