#include "api/config_keys.h"

#include <array>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/json/json_document.h"
#include "core/logging/log.h"
#include "core/types/error.h"

namespace corvane {
namespace {

constexpr const char* kLogModule = "api";

constexpr ConfigLevel S = ConfigLevel::session;
constexpr ConfigLevel I = ConfigLevel::ingest;
constexpr bool kText = true;
constexpr bool kOther = false;

// Indexed by key. Heartbeat comes last although its member precedes the two switches in the document: the keys
// were numbered as they were added.
constexpr std::array<ConfigKey, 36> kKeys{{
    {"reserved.network.pollInterval", S, kOther},
    {"reserved.log.prefix", S, kText},
    {"reserved.log.level", S, kText},
    {"reserved.error.retryInterval", S, kOther},
    {"reserved.filerotation.logFileRotationSize", S, kOther},
    {"reserved.filerotation.logFileRetentionPeriod", S, kOther},
    {"reserved.filerotation.logFolderSize", S, kOther},
    {"reserved.permission.endpoint.stage.urn", S, kText},
    {"reserved.permission.endpoint.stage.ttl", S, kOther},
    {"reserved.permission.endpoint.prod.urn", S, kText},
    {"reserved.permission.endpoint.prod.ttl", S, kOther},
    {"reserved.identity.endpoint.stage.urn", S, kText},
    {"reserved.identity.endpoint.stage.ttl", S, kOther},
    {"reserved.identity.endpoint.prod.urn", S, kText},
    {"reserved.identity.endpoint.prod.ttl", S, kOther},
    {"setup.ingest.project", I, kText},
    {"setup.ingest.apiKey", I, kText},
    {"setup.ingest.environment", I, kText},
    {"setup.ingest.sourceType", I, kText},
    {"setup.ingest.sourceCategory", I, kText},
    {"setup.ingest.consent", I, kText},
    {"reserved.validation.flag", I, kOther},
    {"reserved.validation.rules", I, kOther},
    {"reserved.event.standardKeyPrefixes", I, kOther},
    {"reserved.event.batchSize", I, kOther},
    {"reserved.event.batchInterval", I, kOther},
    {"reserved.event.pauseInterval", I, kOther},
    {"reserved.filerotation.eventFileRotationSize", I, kOther},
    {"reserved.filerotation.eventFileRetentionPeriod", I, kOther},
    {"reserved.filerotation.eventFolderSize", I, kOther},
    {"reserved.filerotation.invalidEventFileRotationSize", I, kOther},
    {"reserved.filerotation.invalidEventFileRetentionPeriod", I, kOther},
    {"reserved.filerotation.invalidEventFolderSize", I, kOther},
    {"reserved.heartbeat.interval", I, kOther},
    {"reserved.event.orphanInstanceEnabled", I, kOther},
    {"reserved.event.flushOnStopEnabled", I, kOther},
}};

std::string jsonString(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return {buffer.GetString(), buffer.GetSize()};
}

// A string with an escape that JSON has not, half a surrogate pair escaped alone, or bytes that are no UTF-8.
bool isInvalidString(JsonErrorCode code) {
    switch (code) {
        case JsonErrorCode::string_unicode_escape_invalid_hex:
        case JsonErrorCode::string_unicode_surrogate_invalid:
        case JsonErrorCode::string_escape_invalid:
        case JsonErrorCode::string_invalid_encoding:
            return true;
        default:
            return false;
    }
}

}  // namespace

const ConfigKey& configKey(int key) {
    if (key < 0 || key >= static_cast<int>(kKeys.size())) {
        CORVANE_LOG(warn, "unknown config key=%d", key);
        throw makeError(CorvaneError::invalid_argument);
    }
    return kKeys[static_cast<std::size_t>(key)];
}

std::string configValueJson(const ConfigKey& key, const std::string& value) {
    rapidjson::Document document;
    const JsonReadResult read = parseDocument(document, value);
    if (read.ok() && (!key.holdsText || document.IsString())) return value;
    // The reader stops at a string whose content is invalid only where the text is JSON to that point: a value
    // the host wrote as JSON, and wrote wrong. Taken as text it would be stored quotes and all, or dropped.
    if (isInvalidString(read.code)) throw makeError(CorvaneError::invalid_json, "the value holds an invalid string");
    // Anything else goes on as text. Written as a string literal it reads back, unless its bytes are not UTF-8.
    std::string text = jsonString(value);
    if (!parseDocument(document, text).ok()) throw makeError(CorvaneError::invalid_json, "the value is not UTF-8");
    return key.holdsText ? text : value;
}

}  // namespace corvane
