#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <rapidjson/document.h>

#include "ingest/event/event_validator.h"
#include "ingest/event/payload_writer.h"
#include "service/clients/profile.h"
#include "service/config/ingest_config_provider.h"

namespace corvane {

// Composes the payloads of one ingest instance: the top level from the instance's configuration, and a "data"
// object that starts from the prepared presets (device and source facts, event category, session GUID, common
// attributes), gains the members of the moment (time, GUID, environment, language, online state), takes the
// host's event over them and is validated. At send time finalizePayload adds the user agent and, for identified
// queues, the identity and zor profiles. Within "data" each name appears once; a later source replaces an earlier
// one: presets, common attributes, the members of the moment, the host's event, the send-time members.
//
// Failures are std::system_error of corvane_error codes. Every operation may be called from any thread once the
// owner has set the common attributes, the session and the zor profile.
class EventPreset {
public:
    // Reads the project, environment and source category once; the provider is not owned and outlives this.
    explicit EventPreset(IngestConfigProvider* provider);
    EventPreset(const EventPreset&) = delete;
    EventPreset& operator=(const EventPreset&) = delete;

    // The payload of the host's event `data`, a JSON object; `configOverride` (a JSON object, empty meaning {}) is
    // merged into the top level. `validate` as EventValidator takes it. Fails with 2 (invalid_json) for a `data`
    // or `configOverride` that is no object or that would nest too deep in a batch, and with 3
    // (invalid_event_format) when a rule is broken.
    std::string getEventPayload(const std::string& data, int validate, const std::string& configOverride);

    // A stored payload completed with the send-time members; one that gains none is given back as it is.
    std::string finalizePayload(const std::string& event, bool identified);

    // Fails with 4 (invalid_argument) and changes nothing when the attributes would not form a JSON object.
    void addCommonAttribute(const std::string& key, const std::string& value);
    void removeCommonAttribute(const std::string& key);
    void setCommonAttributes(StringMap attributes);

    // An empty GUID changes nothing.
    void setSession(const std::string& sessionGuid);

    void setProfile(const service::oru::Profile& profile);
    void resetProfile();
    void setZorProfile(const StringMap& zorProfile);
    // Reads the browser user agent, which may take long.
    void refreshUserAgent();

private:
    using SharedObject = std::shared_ptr<const rapidjson::Document>;

    // Computes mergedPreset_; the caller holds mutex_ or is the constructor.
    void rebuildPreset();

    EventValidator validator_;

    // Fixed at construction.
    SharedObject setupPreset_;  // "project", "environment", "ingesttype"
    std::string dataPreset_;    // "entity.datasdk", device GUID, "source.*", "event.category"
    std::string devicePreset_;  // {"entity.device": ...} or {}
    std::string sourcePreset_;  // {"entity.source": ...} or {}

    std::mutex mutex_;
    std::string sessionGuid_;
    StringMap commonAttributes_;
    std::string commonAttributesJson_;
    SharedObject userAgentPreset_;  // {"event.user_agent": ...} or {}
    SharedObject profilePreset_;    // the identity-profile members or {}
    SharedObject zorPreset_;        // {"entity.zor": ...} or {}
    // The start of every "data" object: the data, device and source presets, the session GUID and the common
    // attributes, merged in that order.
    SharedObject mergedPreset_;
};

}  // namespace corvane
