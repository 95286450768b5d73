/*
 * Checks how identityGate turns consent, token, online choice, fetch result and tracking
 * permission into the state allowed for the auth queues. The first tests call the gate directly
 * with a FakeIdentity that supplies these inputs and records what was asked of it. The last one
 * goes through Session::getAuthState, where the online choice is the Session's own.
 */
#include "ingest/session/identity_gate.h"

#include <gtest/gtest.h>

#include "ingest/session/session_support.h"

namespace corvane {
namespace {

// A default error code means no error: the identity data is there.
const std::error_code kHeld;
const std::error_code kPending = std::make_error_code(std::errc::operation_in_progress);

// Denied consent gives Off whatever else holds. Then a missing token, being offline or a pending
// fetch each give SaveOnly. After that granted consent gives On, and only useDefault looks at the
// permission: with pii false, granted still ends in On but useDefault in Off.
TEST(IdentityGate, FirstRuleThatHoldsDecides) {
    using enum PipelineState;
    const struct {
        Consent consent;
        bool token;
        bool online;
        std::error_code fetched;
        bool pii;
        PipelineState expected;
    } cases[] = {
        {Consent::denied, false, false, kPending, false, Off},
        {Consent::denied, true, true, kHeld, true, Off},
        {Consent::granted, false, true, kHeld, true, SaveOnly},
        {Consent::useDefault, false, true, kHeld, true, SaveOnly},
        {Consent::granted, true, false, kHeld, true, SaveOnly},
        {Consent::granted, true, true, kPending, true, SaveOnly},
        {Consent::useDefault, true, true, kPending, true, SaveOnly},
        {Consent::granted, true, true, kHeld, false, On},
        {Consent::useDefault, true, true, kHeld, true, On},
        {Consent::useDefault, true, true, kHeld, false, Off},
    };
    for (const auto& c : cases) {
        test::FakeIdentity identity;
        identity.hasToken = c.token;
        identity.fetchResult = c.fetched;
        identity.piiAllowed = c.pii;
        EXPECT_EQ(identityGate(c.consent, Environment::prod, c.online, identity, nullptr), c.expected)
            << "consent=" << static_cast<int>(c.consent) << " token=" << c.token << " online=" << c.online
            << " fetched=" << c.fetched.value() << " pii=" << c.pii;
    }
}

TEST(IdentityGate, ConsentTrueFetchesNoTrackingFlag) {
    const struct {
        Consent consent;
        bool skipVosk;
    } cases[] = {{Consent::granted, true}, {Consent::useDefault, false}};
    // Granted consent does not depend on the permission, so the gate asks for the fetch without
    // it. The returned state is ignored here; only the request counts.
    for (auto [consent, skipVosk] : cases) {
        test::FakeIdentity identity;
        identity.hasToken = true;
        identityGate(consent, Environment::stage, true, identity, nullptr);
        EXPECT_EQ(identity.fetches, 1);
        EXPECT_EQ(identity.lastSkipVosk, skipVosk);
        EXPECT_EQ(identity.lastEnvironment, Environment::stage);
    }
}

TEST(IdentityGate, FailureAnswersSaveOnly) {
    test::CaptureLogger log(LogLevel::error);
    test::FakeIdentity identity;
    identity.hasToken = true;
    identity.throwOnFetch = true;
    // The exception does not leave the gate. Even with consent granted the answer is SaveOnly, so
    // a failure neither opens the queues nor turns them Off.
    EXPECT_EQ(identityGate(Consent::granted, Environment::prod, true, identity, nullptr), PipelineState::SaveOnly);
    EXPECT_FALSE(log.find("fetch failed").empty());
}

TEST(IdentityGate, SessionAsksWithItsOnlineChoice) {
    test::SessionFixture fixture;
    fixture.identity().hasToken = true;
    // The token is set and consent granted, so being offline is the only reason for SaveOnly. The
    // gate has to test it before it fetches, as the zero count below shows.
    EXPECT_EQ(fixture.session().getAuthState(Consent::granted, Environment::prod), PipelineState::SaveOnly);
    EXPECT_EQ(fixture.identity().fetches, 0) << "no fetch while the session is offline";
    fixture.session().online();
    EXPECT_EQ(fixture.session().getAuthState(Consent::granted, Environment::prod), PipelineState::On);
    EXPECT_EQ(fixture.session().getVOSKData(), "vosk");
}

}  // namespace
}  // namespace corvane
