#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace corvane {

// Whether the text is JSON whose root is an object. A leading UTF-8 byte-order mark is skipped; text that fails
// writes a warning with the whole text.
bool validJSON(const std::string& text);

// Whether the text is one JSON value of any kind; otherwise as validJSON.
bool validJSONValue(const std::string& text);

// Merges the object `extra` into the object `data` (see mergeJSONObjects) and rewrites `data` as compact text.
// A `data` that is no object starts over as {}; an `extra` that is no object changes nothing further.
void mergeJSON(std::string& data, const std::string& extra);

// Deep merge of the members of `source` into `target`: a member that both hold as an object is merged in turn,
// any other member of `source` replaces the first of that name in `target` or is appended after its members.
// Values are copied into `allocator`, the allocator of the document that holds `target`.
void mergeJSONObjects(rapidjson::Value& target, const rapidjson::Value& source,
                      rapidjson::Document::AllocatorType& allocator);

// The number of container levels in `value`: 1 for an empty object or array, 0 for a scalar.
std::size_t jsonDepth(const rapidjson::Value& value);

// A string's own characters, or the compact text of any other value.
std::string jsonValueToString(const rapidjson::Value& value);

// The string members of the JSON object `text`. Throws a std::system_error of corvane_error 2 (invalid_json) for
// text that is no JSON object, and one carrying the json_error code when the object cannot be read.
std::unordered_map<std::string, std::string> parseStringMap(const std::string& text);

// The map as a JSON object of string members, in the map's iteration order.
std::string stringMapToJSON(const std::unordered_map<std::string, std::string>& map);

// One member text: the key and the value as JSON string literals, joined by a colon.
std::string jsonStringMember(const std::pair<const std::string, std::string>& entry);

// Nested objects along a dotted path with the value innermost: ("a.b", "1") gives {"a":{"b":1}}. A value that is
// not JSON is taken as a string; a path without parts gives the value alone.
std::string jsonFromDottedKey(std::string path, std::string value);

// The parts of a dotted path, with white space trimmed at both ends. A part in quotes or apostrophes may hold
// full stops and loses its quotes: a.'b.c' gives a and b.c.
std::vector<std::string> splitDottedKey(std::string path);

// The text without one pair of matching quotes or apostrophes around it.
std::string unquote(std::string text);

// An object of the one member `name` whose value is the JSON text `value`.
std::string jsonKeyValueObject(const std::string& name, const std::string& value);

}  // namespace corvane
