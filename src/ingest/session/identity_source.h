#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "core/types/enums.h"
#include "ingest/event/meta_event.h"
#include "service/clients/profile.h"

namespace corvane {

// What the Session needs of the keeper of the user's identity: the host's access token, and the profile and
// tracking flag fetched with it.
class IdentitySource {
public:
    // How the keeper reports to the Session; set once, before the first fetch.
    struct Callbacks {
        // New results are held: the identity gate may answer differently.
        std::function<void()> onIdentityChanged;
        // A new profile, or none after a failed fetch or a token change.
        std::function<void(std::shared_ptr<service::oru::Profile>)> onProfile;
        // The result events of the fetches.
        std::function<void(MetaEvent)> onMetaEvent;
    };

    virtual ~IdentitySource() = default;

    virtual void setCallbacks(Callbacks callbacks) = 0;

    // Stores the token (empty: none) and drops everything fetched with the one before.
    virtual void setAccessToken(std::string token) = 0;
    virtual bool hasAccessToken() = 0;

    // Starts the fetches of the profile and, unless `skipVosk`, of the tracking flag when they are missing.
    // No error once they are held; otherwise operation_not_supported without a token and operation_in_progress
    // while a fetch runs, a retry waits or a result is still missing.
    virtual std::error_code fetchInfo(bool skipVosk, Environment environment) = 0;

    // The tracking flag allows personal data and the profile's account type is allowed.
    virtual bool isPiiTrackingAllowed() = 0;

    // What the identity gate reads: fetchInfo's answer, and with it what was held when it was given.
    struct View {
        std::error_code fetched;
        bool piiTrackingAllowed = false;
        std::shared_ptr<service::oru::Profile> profile;
    };
    // fetchInfo and isPiiTrackingAllowed as one reading, so that no token change falls between them. A keeper
    // whose answers cannot change between the two calls may keep this one.
    virtual View fetchView(bool skipVosk, Environment environment) {
        View view{fetchInfo(skipVosk, environment)};
        if (!view.fetched) view.piiTrackingAllowed = isPiiTrackingAllowed();
        return view;
    }

    // The body of the last tracking-flag answer.
    virtual std::string getVoskData() = 0;
};

}  // namespace corvane
