#pragma once

#include <optional>
#include <string>

namespace corvane::test {

// Sets an environment variable (or removes it, given nothing) for the life of the object; child
// processes started meanwhile inherit it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Runs this test program again as a child process with only the test `name` ("Suite.DISABLED_Case"),
// waits for it and returns its exit code (0 when the test passed). The child inherits the environment
// and every handle that the platform lets children inherit.
int runTestInChild(const std::string& name);

}  // namespace corvane::test
