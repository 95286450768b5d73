// What a host's thread pays for one batched submit: validation, composition, encryption and the append to the
// queue file, through the exported function.

#include <memory>

#include <benchmark/benchmark.h>

#include "bench_support.h"

namespace corvane::bench {
namespace {

// Fixed counts keep each run's queue well inside the folder limit, so that no purge is timed.
constexpr benchmark::IterationCount kSubmits = 20000;
constexpr benchmark::IterationCount kSubmitsBesideBacklog = 5000;
constexpr std::uint64_t kBacklog = 80000;

void submitAt(benchmark::State& state, int level) {
    const Instance instance;
    corvane_setLogLevel(level);
    for (auto _ : state) {
        if (!instance.submit()) {
            state.SkipWithError("submit failed");
            break;
        }
    }
    corvane_setLogLevel(CORVANE_LOG_WARN);
    state.SetItemsProcessed(state.iterations());
}

void submitAtWarn(benchmark::State& state) {
    submitAt(state, CORVANE_LOG_WARN);
}

void submitAtInfo(benchmark::State& state) {
    submitAt(state, CORVANE_LOG_INFO);
}

void submitBesideBacklog(benchmark::State& state) {
    const Instance instance;
    if (!instance.store(static_cast<std::uint64_t>(state.range(0)))) {
        state.SkipWithError("could not store the backlog");
        return;
    }
    for (auto _ : state) {
        if (!instance.submit()) {
            state.SkipWithError("submit failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Every thread submits to the one instance that the first thread starts; the start and stop barriers of the
// benchmark keep the others off it until it is there, and the first thread from stopping it early.
void submitFromThreads(benchmark::State& state) {
    static std::unique_ptr<Instance> shared;
    if (state.thread_index() == 0) shared = std::make_unique<Instance>();
    for (auto _ : state) {
        if (!shared->submit()) {
            state.SkipWithError("submit failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) shared.reset();
}

}  // namespace

void registerSubmits() {
    benchmark::RegisterBenchmark("submit/warn", submitAtWarn)->Iterations(kSubmits)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("submit/info_to_file", submitAtInfo)
        ->Iterations(kSubmits)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("submit/stored", submitBesideBacklog)
        ->Arg(0)
        ->Arg(static_cast<std::int64_t>(kBacklog))
        ->Iterations(kSubmitsBesideBacklog)
        ->Unit(benchmark::kMicrosecond);
    // Iterations count for each thread: both runs store the same number of events, and so start as many parts.
    for (const int threads : {1, 4}) {
        benchmark::RegisterBenchmark("submit/threads", submitFromThreads)
            ->Threads(threads)
            ->Iterations(kSubmits / threads)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace corvane::bench
