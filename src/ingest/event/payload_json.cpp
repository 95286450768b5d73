#include "ingest/event/payload_json.h"

#include "core/json/json_document.h"
#include "core/json/json_utils.h"

namespace corvane::payload_json {

bool readObject(rapidjson::Document& document, const std::string& text) {
    // Read with the document's own allocator, so that the values need no copy and the read no pool of its own.
    rapidjson::Document read(&document.GetAllocator());
    if (!parseDocument(read, text).ok() || !read.IsObject()) {
        validJSON(text);  // for its warning
        return false;
    }
    // The values change places; both documents keep the allocator they had.
    static_cast<rapidjson::Value&>(document).Swap(read);
    return true;
}

void setMember(rapidjson::Value& object, const std::string& name, rapidjson::Value& value, Allocator& allocator) {
    const auto found = object.FindMember(rapidjson::StringRef(name.data(), name.size()));
    if (found != object.MemberEnd()) {
        found->value = value;
    } else {
        object.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator), value,
                         allocator);
    }
}

void setString(rapidjson::Value& object, const std::string& name, const std::string& value, Allocator& allocator) {
    rapidjson::Value text(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
    setMember(object, name, text, allocator);
}

void mergeMember(rapidjson::Value& object, const std::string& name, rapidjson::Value& value, Allocator& allocator) {
    const auto found = object.FindMember(rapidjson::StringRef(name.data(), name.size()));
    if (found != object.MemberEnd() && found->value.IsObject() && value.IsObject()) {
        mergeJSONObjects(found->value, value, allocator);
    } else {
        setMember(object, name, value, allocator);
    }
}

}  // namespace corvane::payload_json
