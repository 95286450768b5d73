#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "core/json/json_writer.h"

namespace corvane {

// A JsonWriter over an in-memory document; subclasses decide where toString writes it. Strings, names and values
// alike, keep their whole length, NUL characters included, so that names that differ after a NUL stay apart. A
// misplaced operation (an end with nothing open, an add outside an object, a push outside an array) is logged and
// ignored.
class JsonWriterBase : public JsonWriter {
public:
    JsonWriterBase();

    void startObject(const std::string& key) override;
    void startArray(const std::string& key) override;
    void endObject(bool attach) override;
    void endArray(bool attach) override;
    void pushString(const std::string& value) override;
    void addString(const std::string& key, const std::string& value) override;
    void pushBool(bool value) override;
    void addBool(const std::string& key, bool value) override;
    void pushInt64(std::int64_t value) override;
    void addInt64(const std::string& key, std::int64_t value) override;
    void pushUint64(std::uint64_t value) override;
    void addUint64(const std::string& key, std::uint64_t value) override;

protected:
    // The root; its allocator owns every value of this writer, those of open containers included.
    rapidjson::Document document_;

private:
    // An open container and the member name under which it will be attached (empty: as an element).
    struct ObjectWrapper {
        rapidjson::Value value;
        std::string key;
    };

    rapidjson::Value& current();
    rapidjson::Value text(const std::string& value);
    void open(rapidjson::Type type, const std::string& key);
    void close(bool attach);
    void add(const std::string& key, rapidjson::Value value);
    void push(rapidjson::Value value);

    std::vector<ObjectWrapper> containers_;
};

}  // namespace corvane
