#pragma once

// A test that runs its scenario in a child process of the test program, where it may change the process (the
// libraries it loads, its limits) and where a crash or a hang is caught: the test starts the program again for
// itself alone, with extra environment variables, waits with a deadline and passes when the child passes.

#include <chrono>
#include <cstdint>

#include "child_process.h"
#include "scenario_seed.h"

namespace corvane::test {

// Whether this process is the child of an isolated run.
bool isIsolatedRun();

// Runs the current test in a child process with `environment` added, and fails it unless the child passes
// before `deadline`; a child still running then is killed and reported as hanging. The child's output is shown
// when it fails.
void expectPassesIsolated(EnvironmentChanges environment, std::chrono::seconds deadline);

}  // namespace corvane::test
