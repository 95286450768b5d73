#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace corvane {

// Builds one JSON document. Values go into the current container: the innermost open one, or the document's root
// when none is open. add operations need an object there, push operations an array. A container becomes part of
// its parent only when it is closed with attach set, as the member `key` it was opened with, or as an element
// when that key is empty; one closed without attach is dropped with its content. toString writes the document
// to the writer's target.
class JsonWriter {
public:
    virtual ~JsonWriter() = default;

    // Throws a std::system_error of corvane_error 2 (invalid_json) when the container would nest deeper than
    // kMaxJsonDepth.
    virtual void startObject(const std::string& key) = 0;
    virtual void startArray(const std::string& key) = 0;
    // Both close the innermost open container, whatever its kind.
    virtual void endObject(bool attach) = 0;
    virtual void endArray(bool attach) = 0;
    virtual void pushString(const std::string& value) = 0;
    virtual void addString(const std::string& key, const std::string& value) = 0;
    virtual void pushBool(bool value) = 0;
    virtual void addBool(const std::string& key, bool value) = 0;
    virtual void pushInt64(std::int64_t value) = 0;
    virtual void addInt64(const std::string& key, std::int64_t value) = 0;
    virtual void pushUint64(std::uint64_t value) = 0;
    virtual void addUint64(const std::string& key, std::uint64_t value) = 0;
    virtual void toString() = 0;
};

// A writer whose document starts as the JSON object that `target` holds (an empty object when it holds none)
// and whose toString replaces `target` with the document, compact or, with `pretty`, indented by four blanks.
// The caller keeps `target` alive for the writer's life.
std::shared_ptr<JsonWriter> makeJsonStringWriter(std::string& target, bool pretty);

}  // namespace corvane
