#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "core/json/json_writer.h"
#include "ingest/event/debug_statistics.h"
#include "service/clients/profile.h"

namespace corvane {

using StringMap = std::unordered_map<std::string, std::string>;

// "true" or "false": the text of every flag that the library writes into an event.
std::string boolToString(bool value);

// Writes the members of an event fragment into the JSON object that `target` holds (an empty or unreadable
// target starts an empty object), one setter per standard key. Every value is written as a JSON string. A
// setter appends without looking for a member of the same name, and leaves out an empty text or an empty map.
// Nothing reaches `target` before write(). The caller keeps `target` alive while the writer is used.
class PayloadWriter {
public:
    PayloadWriter(std::string& target, bool pretty);

    // Top level of a payload.
    PayloadWriter& project(const std::string& value) { return member("project", value); }
    PayloadWriter& environment(const std::string& value) { return member("environment", value); }
    PayloadWriter& ingesttype(const std::string& value) { return member("ingesttype", value); }
    PayloadWriter& time(const std::string& value) { return member("time", value); }

    // Members of "data" written from the presets.
    PayloadWriter& entityDatasdk(const StringMap& value) { return object("entity.datasdk", value); }
    PayloadWriter& eventDeviceGuid(const std::string& value) { return member("event.device_guid", value); }
    PayloadWriter& sourceDevice(const std::string& value) { return member("source.device", value); }
    PayloadWriter& sourcePlatform(const std::string& value) { return member("source.platform", value); }
    PayloadWriter& sourceOsVersion(const std::string& value) { return member("source.os_version", value); }
    PayloadWriter& eventCategory(const std::string& value) { return member("event.category", value); }
    PayloadWriter& eventSessionGuid(const std::string& value) { return member("event.session_guid", value); }
    PayloadWriter& entityDevice(const StringMap& value) { return object("entity.device", value); }
    PayloadWriter& entitySource(const StringMap& value) { return object("entity.source", value); }

    // Members of "data" written for each event, or when it is sent.
    PayloadWriter& eventDtsEnd(const std::string& value) { return member("event.dts_end", value); }
    PayloadWriter& eventGuid(const std::string& value) { return member("event.guid", value); }
    PayloadWriter& entityEnv(const StringMap& value) { return object("entity.env", value); }
    PayloadWriter& eventLanguage(const std::string& value) { return member("event.language", value); }
    PayloadWriter& eventOffline(const std::string& value) { return member("event.offline", value); }
    PayloadWriter& eventUserAgent(const std::string& value) { return member("event.user_agent", value); }
    PayloadWriter& entityZor(const StringMap& value) { return object("entity.zor", value); }

    // The identity profile: the object "entity.oru" (its texts written even when empty; "lang" and the service
    // members only when the profile has a language and a service account), then "event.user_guid" and, with a
    // service account, the three "user.service_*" members at the level of "entity.oru".
    PayloadWriter& entityOru(const service::oru::Profile& profile);

    // Members of the library's own events.
    PayloadWriter& eventWorkflow(const std::string& value) { return member("event.workflow", value); }
    PayloadWriter& eventSubcategory(const std::string& value) { return member("event.subcategory", value); }
    PayloadWriter& eventType(const std::string& value) { return member("event.type", value); }
    PayloadWriter& eventSubtype(const std::string& value) { return member("event.subtype", value); }
    PayloadWriter& eventCount(const std::string& value) { return member("event.count", value); }
    PayloadWriter& eventValue(const std::string& value) { return member("event.value", value); }
    PayloadWriter& eventErrorType(const std::string& value) { return member("event.error_type", value); }
    PayloadWriter& eventErrorCode(const std::string& value) { return member("event.error_code", value); }
    PayloadWriter& eventErrorDesc(const std::string& value) { return member("event.error_desc", value); }
    PayloadWriter& entityConfig(const StringMap& value) { return object("entity.config", value); }
    // "entity.debug" from a snapshot of the statistics.
    PayloadWriter& entityDebug(const debug::Statistics& statistics);

    // Further standard keys of the ingest format.
    PayloadWriter& contextGuid(const std::string& value) { return member("context.guid", value); }
    PayloadWriter& contextInit(const std::string& value) { return member("context.init", value); }
    PayloadWriter& contextParams(const std::string& value) { return member("context.params", value); }
    PayloadWriter& envApiName(const std::string& value) { return member("env.api.name", value); }
    PayloadWriter& envApiVersion(const std::string& value) { return member("env.api.version", value); }
    PayloadWriter& envComName(const std::string& value) { return member("env.com.name", value); }
    PayloadWriter& envComVersion(const std::string& value) { return member("env.com.version", value); }
    PayloadWriter& eventContextGuid(const std::string& value) { return member("event.context_guid", value); }
    PayloadWriter& eventIp(const std::string& value) { return member("event.ip", value); }
    PayloadWriter& eventOrgGuid(const std::string& value) { return member("event.org_guid", value); }
    PayloadWriter& eventReferrer(const std::string& value) { return member("event.referrer", value); }
    PayloadWriter& eventUrl(const std::string& value) { return member("event.url", value); }
    PayloadWriter& eventUserGuid(const std::string& value) { return member("event.user_guid", value); }
    PayloadWriter& expCampaignId(const std::string& value) { return member("exp.campaign_id", value); }
    PayloadWriter& expVariationId(const std::string& value) { return member("exp.variation_id", value); }
    PayloadWriter& sourceAppStoreId(const std::string& value) { return member("source.app_store_id", value); }
    PayloadWriter& sourceClientId(const std::string& value) { return member("source.client_id", value); }
    PayloadWriter& sourceName(const std::string& value) { return member("source.name", value); }
    PayloadWriter& sourceVersion(const std::string& value) { return member("source.version", value); }
    PayloadWriter& userServiceCode(const std::string& value) { return member("user.service_code", value); }
    PayloadWriter& userServiceLevel(const std::string& value) { return member("user.service_level", value); }
    PayloadWriter& userServiceStatus(const std::string& value) { return member("user.service_status", value); }

    // An object of string members under any key, left out when the map is empty.
    PayloadWriter& object(const std::string& key, const StringMap& members);

    // Replaces the target with the document: compact, or indented by four blanks when pretty.
    void write();

private:
    PayloadWriter& member(const std::string& key, const std::string& value);

    std::shared_ptr<JsonWriter> writer_;
};

}  // namespace corvane
