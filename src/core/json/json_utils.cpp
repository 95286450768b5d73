#include "core/json/json_utils.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/json/json_document.h"
#include "core/json/json_parser.h"
#include "core/json/member_index.h"
#include "core/json/string_map_parser.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/string_utils.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "json";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The configuration path of the ingest API key: its value must never reach a log line.
const std::vector<std::string> kApiKeyPath = {"setup", "ingest", "apiKey"};

std::string jsonStringLiteral(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text);
    return {buffer.GetString(), buffer.GetSize()};
}

// Why `document` could not take `text` as JSON (whose root is an object when `objectRoot`), or nothing.
std::optional<JsonReadResult> readFault(rapidjson::Document& document, const std::string& text, bool objectRoot) {
    JsonReadResult read = parseDocument(document, text);
    if (!read.ok()) return read;
    if (objectRoot && !document.IsObject()) {
        return JsonReadResult{read.code, 0, rapidjson::GetParseError_En(rapidjson::kParseErrorNone)};
    }
    return std::nullopt;
}

// Merges one source member into `target`, whose first member of that name has the value `found` (null: none).
void mergeMember(rapidjson::Value& target, rapidjson::Value* found, const rapidjson::Value::Member& member,
                 rapidjson::Document::AllocatorType& allocator) {
    if (found == nullptr) {
        target.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator),
                         allocator);
    } else if (found->IsObject() && member.value.IsObject()) {
        mergeJSONObjects(*found, member.value, allocator);
    } else {
        found->CopyFrom(member.value, allocator);
    }
}

}  // namespace

static void warnInvalid(const std::string& text, const JsonReadResult& fault) {
    CORVANE_SLOG(warn, "invalid json=" << text << " parse err='" << fault.reason << "' at " << fault.offset);
}

// Reads `text` into `document`; text that fails writes the warning of the validity tests.
static bool readJson(rapidjson::Document& document, const std::string& text, bool objectRoot) {
    const auto fault = readFault(document, text, objectRoot);
    if (!fault) return true;
    warnInvalid(text, *fault);
    return false;
}

// readJson without keeping what was read: the same answer and warning, with no document built.
static bool checkJson(const std::string& text, bool objectRoot) {
    bool isObject = false;
    JsonReadResult read = scanDocument(text, isObject);
    if (read.ok() && (isObject || !objectRoot)) return true;
    if (read.ok()) read = JsonReadResult{read.code, 0, rapidjson::GetParseError_En(rapidjson::kParseErrorNone)};
    warnInvalid(text, read);
    return false;
}

bool validJSON(const std::string& text) {
    return checkJson(text, true);
}

bool validJSONValue(const std::string& text) {
    return checkJson(text, false);
}

void mergeJSON(std::string& data, const std::string& extra) {
    rapidjson::Document target;
    if (!readJson(target, data, true)) {
        CORVANE_SLOG(warn, "invalid json data=" << data);
        data = "{}";
        target.SetObject();
    }
    rapidjson::Document source;
    if (!readJson(source, extra, true)) {
        CORVANE_SLOG(warn, "invalid json extra=" << extra);
        return;
    }
    mergeJSONObjects(target, source, target.GetAllocator());
    data = jsonValueToString(target);
}

void mergeJSONObjects(rapidjson::Value& target, const rapidjson::Value& source,
                      rapidjson::Document::AllocatorType& allocator) {
    if (!target.IsObject() || !source.IsObject()) return;
    // A scan of the target for each source member is the cheapest for the small objects of most merges; beyond
    // them an index keeps the merge growing with the members once. The target grows by the members appended, so
    // a scan may pass the members of both sides for each source member, however few the target holds at first.
    constexpr std::uint64_t kMostScanned = 1024;
    const std::uint64_t sourceCount = source.MemberCount();
    if ((target.MemberCount() + sourceCount) * sourceCount <= kMostScanned) {
        for (const auto& member : source.GetObject()) {
            const auto found = target.FindMember(member.name);
            mergeMember(target, found == target.MemberEnd() ? nullptr : &found->value, member, allocator);
        }
        return;
    }
    MemberIndex index(target, source.MemberCount());
    for (const auto& member : source.GetObject()) {
        const auto position = index.find({member.name.GetString(), member.name.GetStringLength()});
        mergeMember(target, position ? &target.MemberBegin()[*position].value : nullptr, member, allocator);
        if (!position) index.addLast();
    }
}

std::size_t jsonDepth(const rapidjson::Value& value) {
    std::size_t deepest = 0;
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) deepest = std::max(deepest, jsonDepth(member.value));
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray()) deepest = std::max(deepest, jsonDepth(element));
    } else {
        return 0;
    }
    return deepest + 1;
}

std::string jsonValueToString(const rapidjson::Value& value) {
    if (value.IsString()) return {value.GetString(), value.GetStringLength()};
    // Room for a whole event payload at once, rather than growing to it step by step.
    constexpr std::size_t kInitialCapacity = 2048;
    rapidjson::StringBuffer buffer(nullptr, kInitialCapacity);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

std::unordered_map<std::string, std::string> parseStringMap(const std::string& text) {
    if (!validJSON(text)) throw makeError(CorvaneError::invalid_json, "not a JSON object");
    std::unordered_map<std::string, std::string> map;
    const std::string_view body = std::string_view(text).starts_with(kByteOrderMark)
                                      ? std::string_view(text).substr(kByteOrderMark.size())
                                      : std::string_view(text);
    const std::error_code error = parseJSON(std::string(body), std::make_shared<StringMapParser>(map));
    if (error) throw std::system_error(error, "cannot read the string map");
    return map;
}

std::string stringMapToJSON(const std::unordered_map<std::string, std::string>& map) {
    // One writer for the whole object: the same text as the members written one by one and joined.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& [name, value] : map) {
        writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        writer.String(value);
    }
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

std::string jsonStringMember(const std::pair<const std::string, std::string>& entry) {
    return jsonStringLiteral(entry.first) + ":" + jsonStringLiteral(entry.second);
}

std::string jsonFromDottedKey(std::string path, std::string value) {
    const std::vector<std::string> parts = splitDottedKey(std::move(path));
    rapidjson::Document document;
    const bool isJson = parts == kApiKeyPath ? !readFault(document, value, false) : readJson(document, value, false);
    if (!isJson) {
        value = jsonStringLiteral(value);
    } else if (value.starts_with(kByteOrderMark)) {
        // The mark may open a text, not a member's value.
        value.erase(0, kByteOrderMark.size());
    }
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) value = jsonKeyValueObject(*part, value);
    return value;
}

std::vector<std::string> splitDottedKey(std::string path) {
    trim(path);
    std::vector<std::string> parts;
    if (path.empty()) return parts;
    std::string part;
    char quote = 0;
    for (const char c : path) {
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '.') {
            parts.push_back(unquote(std::exchange(part, {})));
            continue;
        }
        part += c;
    }
    parts.push_back(unquote(std::move(part)));
    return parts;
}

std::string unquote(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

std::string jsonKeyValueObject(const std::string& name, const std::string& value) {
    const std::string key = jsonStringLiteral(name);
    std::string object;
    object.reserve(key.size() + value.size() + 3);
    object.append("{").append(key).append(":").append(value).append("}");
    return object;
}

}  // namespace corvane
