// What the library costs besides time: the memory it takes while a large backlog passes through it, and the
// wake-ups of its threads while it has nothing to do.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "answering_host.h"
#include "bench_support.h"

namespace corvane::bench {
namespace {

constexpr std::uint64_t kBatchSize = 50;
constexpr std::uint64_t kBacklogBytes = 90ull * 1024 * 1024;
constexpr std::chrono::milliseconds kSettle{1000};
constexpr std::chrono::seconds kIdleWindow{5};
constexpr double kMiB = 1024.0 * 1024.0;

// Stores about 90 MB of events offline, then sends them all, and compares the highest resident memory on the
// way with that of the started library before it.
void storeAndDrain(benchmark::State& state) {
    // The stored size of one event: its 4-byte length and its whole cipher blocks.
    const std::uint64_t stored = 4 + 16 * (samplePayload().size() / 16 + 1);
    const std::uint64_t batches = kBacklogBytes / stored / kBatchSize;
    for (auto _ : state) {
        const Instance instance;
        std::this_thread::sleep_for(kSettle);
        const std::uint64_t idle = residentBytes();
        PeakSampler sampler;
        if (!instance.store(batches * kBatchSize)) {
            state.SkipWithError("could not store the backlog");
            break;
        }
        if (!drainBatches(batches)) {
            state.SkipWithError("the backlog was not sent");
            break;
        }
        const std::uint64_t peak = sampler.stop();
        state.counters["idle_MB"] = static_cast<double>(idle) / kMiB;
        state.counters["growth_MB"] = static_cast<double>(peak - std::min(peak, idle)) / kMiB;
        state.counters["stored_MB"] = static_cast<double>(batches * kBatchSize * stored) / kMiB;
    }
}

// Online with a started instance and nothing to send: within a window shorter than every configured timer, no
// thread of the library may wake.
void idleOnline(benchmark::State& state) {
    for (auto _ : state) {
        const Instance instance(true);
        corvane_online();
        std::this_thread::sleep_for(kSettle);
        const auto before = contextSwitchesOfOtherThreads();
        std::this_thread::sleep_for(kIdleWindow);
        const auto after = contextSwitchesOfOtherThreads();
        corvane_offline();

        std::uint64_t wakeups = 0;
        for (const auto& [thread, count] : after) {
            const auto earlier = before.find(thread);
            wakeups += count - (earlier != before.end() ? std::min(count, earlier->second) : 0);
        }
        state.counters["wakeups"] = static_cast<double>(wakeups);
        state.counters["threads"] = static_cast<double>(after.size());
        state.counters["window_s"] = static_cast<double>(kIdleWindow.count());
    }
}

}  // namespace

void registerFootprints() {
    benchmark::RegisterBenchmark("memory/store_and_drain_90MB", storeAndDrain)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    // Every repetition must be at rest, so the worst of them is what counts.
    benchmark::RegisterBenchmark("idle/online", idleOnline)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("max", [](const std::vector<double>& values) {
            return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
        });
}

}  // namespace corvane::bench
