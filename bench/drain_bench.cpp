// Sending a backlog: the pipeline's work engine peeks, decrypts, completes, joins and compresses each batch of
// 50 and posts it to a host that answers at once.

#include <benchmark/benchmark.h>

#include "bench_support.h"

namespace corvane::bench {
namespace {

constexpr std::uint64_t kBatchSize = 50;
constexpr std::uint64_t kBatchesPerDrain = 20;

void drainBacklog(benchmark::State& state) {
    const Instance instance;
    for (auto _ : state) {
        if (!instance.store(kBatchSize * kBatchesPerDrain)) {
            state.SkipWithError("could not store the backlog");
            break;
        }
        const auto elapsed = drainBatches(kBatchesPerDrain);
        if (!elapsed) {
            state.SkipWithError("the backlog was not sent");
            break;
        }
        // The figure is per batch, as the floor's is.
        state.SetIterationTime(std::chrono::duration<double>(*elapsed).count() / kBatchesPerDrain);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatchSize));
}

}  // namespace

void registerDrains() {
    benchmark::RegisterBenchmark("drain/batch", drainBacklog)
        ->Iterations(10)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace corvane::bench
