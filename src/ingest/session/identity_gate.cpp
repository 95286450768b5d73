#include "ingest/session/identity_gate.h"

#include "core/utils/exception_guard.h"

namespace corvane {

PipelineState identityGate(Consent consent, Environment environment, bool sessionOnline, IdentitySource& identity,
                           const std::shared_ptr<service::oru::Profile>& heldByInstances) {
    return exceptionSafeWrapper(PipelineState::SaveOnly, [&] {
        if (consent == Consent::denied) return PipelineState::Off;
        if (!identity.hasAccessToken()) return PipelineState::SaveOnly;
        if (!sessionOnline) return PipelineState::SaveOnly;
        const IdentitySource::View view = identity.fetchView(consent == Consent::granted, environment);
        if (view.fetched) return PipelineState::SaveOnly;
        // Events sent under this cap carry the instance's profile: it must be the one just read.
        if (view.profile != heldByInstances) return PipelineState::SaveOnly;
        if (consent == Consent::granted) return PipelineState::On;
        return view.piiTrackingAllowed ? PipelineState::On : PipelineState::Off;
    });
}

}  // namespace corvane
