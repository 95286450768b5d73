#pragma once

#include <memory>

#include "core/types/enums.h"
#include "ingest/pipeline/pipeline_state.h"
#include "ingest/session/identity_source.h"
#include "service/clients/profile.h"

namespace corvane {

// The cap on an instance's auth pipelines, from the instance's consent and environment, the host's online
// choice and what `identity` holds. The first rule that holds decides:
//   consent "false"                                          Off
//   no access token, the session offline                     SaveOnly
//   the profile (and, unless consent is "true", the tracking
//   flag) not yet held: the fetches start here               SaveOnly
//   the instances hold another profile (`heldByInstances`)   SaveOnly
//   consent "true"                                           On
//   tracking flag "PII" and the account type allowed         On
//   otherwise                                                Off
// The last four rules read one view of the identity. Never throws: a failure is logged and answers SaveOnly.
PipelineState identityGate(Consent consent, Environment environment, bool sessionOnline, IdentitySource& identity,
                           const std::shared_ptr<service::oru::Profile>& heldByInstances);

}  // namespace corvane
