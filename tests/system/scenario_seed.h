#pragma once

#include <cstdint>

namespace corvane::test {

// The environment variable that replays a randomised scenario, and that the children of a test inherit.
inline constexpr const char* kScenarioSeedVariable = "CORVANE_TEST_SEED";

// The seed of the randomised scenarios of this process: the variable's value when set, otherwise a fresh one,
// drawn once. Printed at the first call, so that a failed run can be replayed.
std::uint64_t scenarioSeed();

}  // namespace corvane::test
