#include "isolated_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

constexpr const char* kChildVariable = "CORVANE_TEST_ISOLATED";

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

bool isIsolatedRun() {
    const char* value = std::getenv(kChildVariable);
    return value != nullptr && *value != '\0';
}

void expectPassesIsolated(EnvironmentChanges environment, std::chrono::seconds deadline) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    environment.emplace_back(kChildVariable, "1");
    environment.emplace_back(kScenarioSeedVariable, std::to_string(scenarioSeed()));

    ChildProcess child(programBeside("system_tests"), {"--gtest_filter=" + name}, environment);
    const auto end = std::chrono::steady_clock::now() + deadline;
    const auto left = [end] {
        const auto now = std::chrono::steady_clock::now();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(end - now, std::chrono::steady_clock::duration::zero()));
    };
    std::vector<std::string> lines;
    while (std::optional<std::string> line = child.readLine(left())) lines.push_back(std::move(*line));
    const std::optional<int> code = child.wait(left());
    if (!code) {
        child.kill();
        child.wait();
        FAIL() << name << " still ran after " << deadline.count() << " s: it hangs\n" << joined(lines);
    }
    EXPECT_EQ(*code, 0) << name << " failed in its own process\n" << joined(lines);
}

}  // namespace corvane::test
