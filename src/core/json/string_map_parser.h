#pragma once

#include <string>
#include <unordered_map>

#include "core/json/json_parser.h"

namespace corvane {

// Collects the string members at the top level of an object into the caller's map; the first of two members
// with the same name wins. Members of other kinds, and everything in nested containers, are ignored.
// The caller keeps the map alive until the parse has returned.
class StringMapParser : public JsonDefaultParser {
public:
    explicit StringMapParser(std::unordered_map<std::string, std::string>& map)
        : JsonDefaultParser(false), map_(&map) {}

    void onString(const std::string& key, const std::string& value) override { map_->try_emplace(key, value); }

private:
    std::unordered_map<std::string, std::string>* map_;
};

}  // namespace corvane
