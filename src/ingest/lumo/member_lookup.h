#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <rapidjson/document.h>

#include "core/json/member_index.h"

namespace corvane {

// Finds the first member of a name in one JSON object, for the many lookups of one rule in one event. The first
// lookups scan the members; once the scans have passed as many members as the object holds, the rest go through
// an index of them built then, so that all the lookups in an object together cost about two passes over it,
// however many there are. The object must stay as it is while this is used; one thread uses it.
class MemberLookup {
public:
    explicit MemberLookup(const rapidjson::Value& object) : object_(object) {}

    const rapidjson::Value& object() const { return object_; }
    // The value of the first member called `name`, or null.
    const rapidjson::Value* find(std::string_view name) const;

private:
    const rapidjson::Value& object_;
    mutable std::size_t scanned_ = 0;
    mutable std::optional<MemberIndex> index_;
};

}  // namespace corvane
