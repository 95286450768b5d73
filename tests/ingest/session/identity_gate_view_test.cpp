// The identity gate against a token change while it decides: it reads the identity once, and opens only on the
// profile that the instances hold.

#include <memory>
#include <system_error>

#include <gtest/gtest.h>

#include "ingest/session/identity_gate.h"
#include "ingest/session/identity_source.h"

namespace corvane {
namespace {

using enum PipelineState;

const std::error_code kHeld;
const std::error_code kNoToken = std::make_error_code(std::errc::operation_not_supported);

// Its view is what the gate must go by; its separate answers are what a token change that falls between them
// would make them: the profile and the permission already gone.
class ChangingIdentity final : public IdentitySource {
public:
    explicit ChangingIdentity(View view) : view_(std::move(view)) {}

    void setCallbacks(Callbacks) override {}
    void setAccessToken(std::string) override {}
    bool hasAccessToken() override { return true; }
    std::error_code fetchInfo(bool, Environment) override { return kHeld; }
    bool isPiiTrackingAllowed() override { return false; }
    std::string getVoskData() override { return {}; }
    View fetchView(bool, Environment) override { return view_; }

private:
    View view_;
};

TEST(IdentityGateView, DecidesFromOneViewAndOpensOnlyOnTheProfileTheInstancesHold) {
    const auto held = std::make_shared<service::oru::Profile>();
    const auto other = std::make_shared<service::oru::Profile>();
    const struct {
        Consent consent;
        IdentitySource::View view;
        std::shared_ptr<service::oru::Profile> heldByInstances;
        PipelineState expected;
    } cases[] = {
        {Consent::useDefault, {kHeld, true, held}, held, On},
        {Consent::useDefault, {kHeld, false, held}, held, Off},
        {Consent::granted, {kHeld, false, held}, held, On},
        // The token went before the view was taken: nothing is held, and nothing stored is discarded.
        {Consent::useDefault, {kNoToken, false, nullptr}, nullptr, SaveOnly},
        // Held, but not yet handed to the instances, or handed to them for another token.
        {Consent::useDefault, {kHeld, true, held}, nullptr, SaveOnly},
        {Consent::granted, {kHeld, false, held}, other, SaveOnly},
        {Consent::useDefault, {kHeld, false, held}, other, SaveOnly},
    };
    for (const auto& c : cases) {
        ChangingIdentity identity(c.view);
        EXPECT_EQ(identityGate(c.consent, Environment::prod, true, identity, c.heldByInstances), c.expected)
            << "consent=" << static_cast<int>(c.consent) << " fetched=" << c.view.fetched.value()
            << " pii=" << c.view.piiTrackingAllowed << " delivered=" << (c.heldByInstances == held);
    }
}

}  // namespace
}  // namespace corvane
