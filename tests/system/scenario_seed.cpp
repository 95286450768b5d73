#include "scenario_seed.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace corvane::test {

std::uint64_t scenarioSeed() {
    static const std::uint64_t seed = [] {
        const char* given = std::getenv(kScenarioSeedVariable);
        const std::uint64_t value = given != nullptr && *given != '\0'
                                        ? std::strtoull(given, nullptr, 10)
                                        : (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
        std::printf("seed=%llu (replay with %s=%llu)\n", static_cast<unsigned long long>(value), kScenarioSeedVariable,
                    static_cast<unsigned long long>(value));
        std::fflush(stdout);
        return value;
    }();
    return seed;
}

}  // namespace corvane::test
