#include "core/json/json_writer_base.h"

#include <utility>

#include "core/json/json_limits.h"
#include "core/logging/log.h"
#include "core/types/error.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "json";

}  // namespace

JsonWriterBase::JsonWriterBase() {
    document_.SetObject();
}

void JsonWriterBase::startObject(const std::string& key) {
    open(rapidjson::kObjectType, key);
}

void JsonWriterBase::startArray(const std::string& key) {
    open(rapidjson::kArrayType, key);
}

void JsonWriterBase::endObject(bool attach) {
    close(attach);
}

void JsonWriterBase::endArray(bool attach) {
    close(attach);
}

void JsonWriterBase::pushString(const std::string& value) {
    push(text(value));
}

void JsonWriterBase::addString(const std::string& key, const std::string& value) {
    add(key, text(value));
}

void JsonWriterBase::pushBool(bool value) {
    push(rapidjson::Value(value));
}

void JsonWriterBase::addBool(const std::string& key, bool value) {
    add(key, rapidjson::Value(value));
}

void JsonWriterBase::pushInt64(std::int64_t value) {
    push(rapidjson::Value(value));
}

void JsonWriterBase::addInt64(const std::string& key, std::int64_t value) {
    add(key, rapidjson::Value(value));
}

void JsonWriterBase::pushUint64(std::uint64_t value) {
    push(rapidjson::Value(value));
}

void JsonWriterBase::addUint64(const std::string& key, std::uint64_t value) {
    add(key, rapidjson::Value(value));
}

rapidjson::Value& JsonWriterBase::current() {
    return containers_.empty() ? document_ : containers_.back().value;
}

rapidjson::Value JsonWriterBase::text(const std::string& value) {
    return rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), document_.GetAllocator());
}

void JsonWriterBase::open(rapidjson::Type type, const std::string& key) {
    // The root is level 1, and every open container lies one level below the one before it.
    if (containers_.size() + 2 > kMaxJsonDepth) {
        throw makeError(CorvaneError::invalid_json,
                        "containers nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    containers_.push_back({rapidjson::Value(type), key});
}

void JsonWriterBase::close(bool attach) {
    if (containers_.empty()) {
        CORVANE_LOG(warn, "no open container to close");
        return;
    }
    ObjectWrapper closed = std::move(containers_.back());
    containers_.pop_back();
    if (!attach) return;
    if (closed.key.empty()) {
        push(std::move(closed.value));
    } else {
        add(closed.key, std::move(closed.value));
    }
}

void JsonWriterBase::add(const std::string& key, rapidjson::Value value) {
    rapidjson::Value& container = current();
    if (!container.IsObject()) {
        CORVANE_LOG(warn, "member %s dropped: the current container is not an object", key.c_str());
        return;
    }
    container.AddMember(text(key), value, document_.GetAllocator());
}

void JsonWriterBase::push(rapidjson::Value value) {
    rapidjson::Value& container = current();
    if (!container.IsArray()) {
        CORVANE_LOG(warn, "element dropped: the current container is not an array");
        return;
    }
    container.PushBack(value, document_.GetAllocator());
}

}  // namespace corvane
