#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/document.h>

// Steps of composing a payload on documents already read, so that an event is read and written once rather than
// at every merge.
namespace corvane::payload_json {

using Allocator = rapidjson::Document::AllocatorType;

// Reads the JSON object `text` into `document` (validJSON). Text that holds none writes validJSON's warning
// and gives false, leaving `document` as it was.
bool readObject(rapidjson::Document& document, const std::string& text);

// Gives the member `name` of `object` the value `value` (moved; it must belong to `allocator`), in place of the
// first member of that name or appended when there is none.
void setMember(rapidjson::Value& object, const std::string& name, rapidjson::Value& value, Allocator& allocator);
void setString(rapidjson::Value& object, const std::string& name, const std::string& value, Allocator& allocator);

// An object of the string members of `map`, allocated from `allocator`.
template <typename Map>
rapidjson::Value stringObject(const Map& map, Allocator& allocator) {
    rapidjson::Value object(rapidjson::kObjectType);
    for (const auto& [name, value] : map) {
        object.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                         rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator),
                         allocator);
    }
    return object;
}

// Merges `value` into the member `name` of `object` as mergeJSON merges a text holding only that member: member by
// member when both are objects, otherwise in place of the first member of that name, or appended. `value` is
// moved and must belong to `allocator`.
void mergeMember(rapidjson::Value& object, const std::string& name, rapidjson::Value& value, Allocator& allocator);

}  // namespace corvane::payload_json
