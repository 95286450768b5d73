#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "core/types/enums.h"
#include "ingest/instance/ingest_config_source.h"
#include "ingest/pipeline/pipeline_services.h"
#include "ingest/pipeline/pipeline_state.h"
#include "service/clients/profile.h"

namespace corvane {

// What an ingest instance needs of the Session that holds it: the services its pipelines use, its registered
// configuration, the values shared between instances and the inputs of its pipeline states. The Session
// implements it and outlives its instances. Every operation may be called from any thread, also while the
// instance is being built or destroyed under the Session's instance gate, so none of them may take that gate.
class InstanceHost : public PipelineServices, public IngestConfigSource {
public:
    using StringMap = std::unordered_map<std::string, std::string>;

    // The common attributes that the last host-type instance published, beneath which a new instance puts its
    // own; a host-type instance publishes its merged attributes at its start.
    virtual StringMap getAttributes() = 0;
    virtual void setAttributes(StringMap attributes) = 0;
    virtual std::string getSessionGuid() = 0;
    virtual StringMap getZorProfile() = 0;
    // The identity profile that the instances hold; null when none.
    virtual std::shared_ptr<service::oru::Profile> getProfile() = 0;

    // On while the host has declared the session online, else SaveOnly.
    virtual PipelineState getNetworkState() = 0;
    // On while the network is available, else SaveOnly.
    virtual PipelineState getMonitorState() = 0;
    // The identity gate: the cap on the auth queue for this consent and environment. May start the identity
    // fetches but never waits for them, and never throws.
    virtual PipelineState getAuthState(Consent consent, Environment environment) = 0;

    // True while the library is being unloaded or the process exits: a stopping instance then sends nothing
    // and waits for no answer.
    virtual bool isUnloading() = 0;
};

}  // namespace corvane
