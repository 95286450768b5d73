#include "ingest/event/event_preset.h"

#include <utility>

#include "core/json/json_limits.h"
#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "core/system/clock.h"
#include "core/system/uuid.h"
#include "core/types/error.h"
#include "ingest/event/device_presets.h"
#include "ingest/event/payload_json.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "event.preset";

// A batch body holds each payload at its third level ({"events":[payload]}) and the payload holds the host's
// event one level further down, so what a host gives must leave those levels free below the reading limit.
constexpr std::size_t kMaxOverrideDepth = kMaxJsonDepth - 2;
constexpr std::size_t kMaxEventDepth = kMaxJsonDepth - 3;

using SharedObject = std::shared_ptr<const rapidjson::Document>;

// The object that the library's own fragment `text` holds.
SharedObject sharedObject(const std::string& text) {
    auto document = std::make_shared<rapidjson::Document>();
    if (!payload_json::readObject(*document, text)) document->SetObject();
    return document;
}

const SharedObject& emptyObject() {
    static const SharedObject empty = sharedObject("{}");
    return empty;
}

// Reads a host's object, refusing one that is no object or that nests deeper than `maxDepth`.
void readHostObject(rapidjson::Document& document, const std::string& text, std::size_t maxDepth) {
    if (!payload_json::readObject(document, text)) throw makeError(CorvaneError::invalid_json);
    if (jsonDepth(document) > maxDepth) {
        CORVANE_LOG(warn, "json nests deeper than %zu levels: refused", maxDepth);
        throw makeError(CorvaneError::invalid_json);
    }
}

}  // namespace

EventPreset::EventPreset(IngestConfigProvider* provider) : validator_(provider) {
    std::string project;
    Environment environment;
    SourceCategory category;
    {
        std::lock_guard lock(provider->mutex);
        const auto& ingest = provider->config.setup.ingest;
        project = ingest.project;
        environment = ingest.environment;
        category = ingest.sourceCategory;
    }
    std::string setup;
    PayloadWriter(setup, false).project(project).environment(toString(environment)).ingesttype("corvane").write();
    setupPreset_ = sharedObject(setup);

    dataPreset_ = makeBasePreset();
    PayloadWriter(dataPreset_, false).eventCategory(toString(category)).write();
    PayloadWriter(devicePreset_, false).entityDevice(collectDeviceInfo()).write();
    PayloadWriter(sourcePreset_, false).entitySource(collectSourceInfo()).write();

    commonAttributesJson_ = "{}";
    userAgentPreset_ = profilePreset_ = zorPreset_ = emptyObject();
    // Nothing else can reach the object yet.
    rebuildPreset();
}

std::string EventPreset::getEventPayload(const std::string& data, int validate, const std::string& configOverride) {
    CORVANE_SLOG(trace, "In getEventPayload: data=" << data << " config override=" << configOverride);
    // The payload, its "data" and what the host gave share one allocator, so that "data" moves into place at
    // the end and the whole composition takes a single pool.
    rapidjson::Document payload;
    auto& allocator = payload.GetAllocator();
    rapidjson::Document event(&allocator);
    readHostObject(event, data, kMaxEventDepth);
    rapidjson::Document override(&allocator);
    const bool hasOverride = !configOverride.empty() && configOverride != "{}";
    if (hasOverride) readHostObject(override, configOverride, kMaxOverrideDepth);

    SharedObject merged;
    {
        std::lock_guard lock(mutex_);
        merged = mergedPreset_;
    }
    // One reading of the clock dates the payload, its data and its environment alike.
    const std::string now = currentLocalTimestamp();
    const StringMap env = collectEnvInfo(now);
    const std::string guid = generateUUID();

    rapidjson::Value body(*merged, allocator);
    payload_json::setString(body, "event.dts_end", now, allocator);
    payload_json::setString(body, "event.guid", guid, allocator);
    rapidjson::Value environment = payload_json::stringObject(env, allocator);
    payload_json::setMember(body, "entity.env", environment, allocator);
    if (const auto language = env.find("language"); language != env.end()) {
        payload_json::setString(body, "event.language", language->second, allocator);
    }
    payload_json::setString(body, "event.offline", env.at("offline"), allocator);
    mergeJSONObjects(body, event, allocator);
    validator_.validate(body, allocator, validate);

    payload.CopyFrom(*setupPreset_, allocator);
    payload_json::setString(payload, "time", now, allocator);
    if (hasOverride) mergeJSONObjects(payload, override, allocator);
    payload_json::mergeMember(payload, "data", body, allocator);

    std::string text = jsonValueToString(payload);
    CORVANE_SLOG(trace, "In getEventPayload: event=" << text);
    return text;
}

std::string EventPreset::finalizePayload(const std::string& event, bool identified) {
    rapidjson::Document payload;
    const bool read = payload_json::readObject(payload, event);
    if (!read) {
        constexpr const char* kLogModule = "json";
        CORVANE_SLOG(warn, "invalid json data=" << event);
        payload.SetObject();
    }
    SharedObject userAgent;
    SharedObject profile;
    SharedObject zor;
    {
        std::lock_guard lock(mutex_);
        userAgent = userAgentPreset_;
        profile = profilePreset_;
        zor = zorPreset_;
    }
    const StringMap env = collectEnvUserAgent();
    // A payload that gains nothing goes as it was stored, which writing it again would only repeat.
    if (read && env.empty() && userAgent->ObjectEmpty() &&
        (!identified || (profile->ObjectEmpty() && zor->ObjectEmpty()))) {
        return event;
    }
    auto& allocator = payload.GetAllocator();
    rapidjson::Value sendTime(*userAgent, allocator);
    if (!env.empty()) sendTime.AddMember("entity.env", payload_json::stringObject(env, allocator), allocator);
    payload_json::mergeMember(payload, "data", sendTime, allocator);
    if (identified) {
        rapidjson::Value profileMembers(*profile, allocator);
        payload_json::mergeMember(payload, "data", profileMembers, allocator);
        rapidjson::Value zorMembers(*zor, allocator);
        payload_json::mergeMember(payload, "data", zorMembers, allocator);
    }
    return jsonValueToString(payload);
}

void EventPreset::addCommonAttribute(const std::string& key, const std::string& value) {
    // The attributes held are each valid, so the new one decides whether they still are.
    // Appended piece by piece: GCC 12 at -O3 takes a literal prepended to a temporary for an overlapping copy.
    std::string object = "{";
    object += jsonStringMember({key, value});
    object += '}';
    if (!validJSON(object)) throw makeError(CorvaneError::invalid_argument);
    std::lock_guard lock(mutex_);
    commonAttributes_[key] = value;
    commonAttributesJson_ = stringMapToJSON(commonAttributes_);
    rebuildPreset();
}

void EventPreset::removeCommonAttribute(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (commonAttributes_.erase(key) == 0) return;
    commonAttributesJson_ = stringMapToJSON(commonAttributes_);
    rebuildPreset();
}

void EventPreset::setCommonAttributes(StringMap attributes) {
    std::lock_guard lock(mutex_);
    commonAttributes_ = std::move(attributes);
    commonAttributesJson_ = stringMapToJSON(commonAttributes_);
    rebuildPreset();
}

void EventPreset::setSession(const std::string& sessionGuid) {
    if (sessionGuid.empty()) return;
    std::lock_guard lock(mutex_);
    sessionGuid_ = sessionGuid;
    rebuildPreset();
}

void EventPreset::setProfile(const service::oru::Profile& profile) {
    std::string members;
    PayloadWriter(members, false).entityOru(profile).write();
    SharedObject preset = sharedObject(members);
    std::lock_guard lock(mutex_);
    profilePreset_ = std::move(preset);
}

void EventPreset::resetProfile() {
    std::lock_guard lock(mutex_);
    profilePreset_ = emptyObject();
}

void EventPreset::setZorProfile(const StringMap& zorProfile) {
    std::string members;
    PayloadWriter(members, false).entityZor(zorProfile).write();
    SharedObject preset = sharedObject(members);
    std::lock_guard lock(mutex_);
    zorPreset_ = std::move(preset);
}

void EventPreset::refreshUserAgent() {
    SharedObject preset = sharedObject(makeUserAgentPreset());
    std::lock_guard lock(mutex_);
    userAgentPreset_ = std::move(preset);
}

void EventPreset::rebuildPreset() {
    std::string data = dataPreset_;
    // The session GUID is written once, after the members that never change.
    if (!sessionGuid_.empty()) PayloadWriter(data, false).eventSessionGuid(sessionGuid_).write();
    auto merged = std::make_shared<rapidjson::Document>();
    merged->SetObject();
    for (const std::string* part : {&data, &devicePreset_, &sourcePreset_, &commonAttributesJson_}) {
        rapidjson::Document members;
        if (payload_json::readObject(members, *part)) mergeJSONObjects(*merged, members, merged->GetAllocator());
    }
    mergedPreset_ = std::move(merged);
}

}  // namespace corvane
