// What large inputs cost the host's thread: an event of many members, one whose member of many members merges into
// an empty one, common data of many members at a start, and common attributes added one at a time. Each runs at two
// sizes, the larger ten times the smaller, so that the figures show how the cost grows with the members.

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"

namespace corvane::bench {
namespace {

constexpr benchmark::IterationCount kLargeSubmits = 5;
constexpr benchmark::IterationCount kLargeStarts = 3;

// An object of `count` members "<prefix><i>" after the members of `first` (an object text, or empty); the values
// are strings when `textValues`, otherwise numbers.
std::string objectOf(const std::string& first, const char* prefix, std::int64_t count, bool textValues) {
    std::string text = first.empty() ? "{" : first.substr(0, first.size() - 1);
    for (std::int64_t i = 0; i < count; ++i) {
        if (text.size() > 1) text += ',';
        const std::string number = std::to_string(i);
        text += '"' + (prefix + number) + "\":";
        text += textValues ? '"' + number + '"' : number;
    }
    return text + "}";
}

// One batched submit of `event` an iteration, on an instance of its own.
void submitEachIteration(benchmark::State& state, const std::string& event) {
    const Instance instance;
    for (auto _ : state) {
        if (corvane_ingest_submitAnonEvent(instance.handle(), event.c_str(), 1) != CORVANE_ERROR_NONE) {
            state.SkipWithError("submit failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// One batched submit of the benchmarks' event with that many members more.
void submitLargeEvent(benchmark::State& state) {
    submitEachIteration(state, objectOf(kEvent, "member.", state.range(0), false));
}

// One batched submit of the benchmarks' event with a member "a" given twice, first as {} and then as an object of
// that many members, which the second merges into the first.
void submitMergeIntoEmpty(benchmark::State& state) {
    const std::string nested = objectOf("", "member.", state.range(0), false);
    submitEachIteration(state, std::string(kEvent).insert(1, R"("a":{},"a":)" + nested + ","));
}

// One start with common data of that many attributes; the stop is not timed.
void startWithLargeCommonData(benchmark::State& state) {
    const std::string commonData = objectOf("", "common.", state.range(0), true);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const Instance instance(false, commonData.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
}

// One call of corvane_ingest_addCommonAttribute, each adding an attribute to those of the calls before it: the
// figure is the mean of that many calls on one instance.
void addCommonAttributes(benchmark::State& state) {
    const Instance instance;
    std::int64_t added = 0;
    for (auto _ : state) {
        const std::string key = "common." + std::to_string(added++);
        if (corvane_ingest_addCommonAttribute(instance.handle(), key.c_str(), "value") != CORVANE_ERROR_NONE) {
            state.SkipWithError("addCommonAttribute failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void registerLargeInputs() {
    for (const std::int64_t members : {8000, 80000}) {
        benchmark::RegisterBenchmark("large/event", submitLargeEvent)
            ->Arg(members)
            ->Iterations(kLargeSubmits)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("large/merge_into_empty", submitMergeIntoEmpty)
            ->Arg(members)
            ->Iterations(kLargeSubmits)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("large/start", startWithLargeCommonData)
            ->Arg(members)
            ->Iterations(kLargeStarts)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const std::int64_t calls : {400, 4000}) {
        benchmark::RegisterBenchmark("large/add", addCommonAttributes)
            ->Arg(calls)
            ->Iterations(calls)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace corvane::bench
