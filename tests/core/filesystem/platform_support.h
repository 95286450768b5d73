#pragma once

#include <string>

namespace corvane::test {

// Runs this test program again as a child process with only the test `name` ("Suite.DISABLED_Case"),
// waits for it and returns its exit code (0 when the test passed). The child inherits the environment
// and every handle that the platform lets children inherit.
int runTestInChild(const std::string& name);

}  // namespace corvane::test
