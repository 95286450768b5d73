// Runs every benchmark and then sets each figure beside its floor: the ratio, and the bound it must keep. Exits with
// 1 when a figure misses its bound.

#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

namespace corvane::bench {

void registerFloors();
void registerSubmits();
void registerDrains();
void registerFootprints();
void registerLargeInputs();
void registerLumo();

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// How a figure is judged.
enum class Judge {
    timeAtMost,    // its time per iteration over the floor's is at most the bound
    rateAtLeast,   // its events per second over the floor's are at least the bound
    counterAtMost  // its counter is at most the bound; there is no floor
};

struct Figure {
    const char* what = "";
    const char* measured = "";  // a run's key, see keyOf
    const char* floor = "";     // the floor's key, or the counter's name
    Judge judge = Judge::timeAtMost;
    double bound = 0;
    const char* note = "";
    // Judged by its worst repetition rather than by the median.
    bool worst = false;
};

const Figure kFigures[] = {
    {"one batched submit, level warn", "submit/warn", "floor/submit", Judge::timeAtMost, 2.0, "(aim 1.5)"},
    {"the same at level info, to the log file", "submit/info_to_file", "floor/submit", Judge::timeAtMost, 3.5, ""},
    {"draining in batches of 50", "drain/batch", "floor/drain_batch", Judge::timeAtMost, 2.0, "(per batch)"},
    {"submit with 80,000 events stored", "submit/stored/80000", "submit/stored/0", Judge::timeAtMost, 1.2,
     "(floor: empty store)"},
    {"four threads on one instance", "submit/threads/threads:4", "submit/threads/threads:1", Judge::rateAtLeast, 1.0,
     "(floor: one thread)"},
    {"memory while storing and draining 90 MB", "memory/store_and_drain_90MB", "growth_MB", Judge::counterAtMost, 16.0,
     "(MB over the idle library)"},
    {"an event of 80,000 members submitted", "large/event/80000", "large/event/8000", Judge::timeAtMost, 20.0,
     "(floor: 8,000)"},
    {"an event merging 80,000 members into {}", "large/merge_into_empty/80000", "large/merge_into_empty/8000",
     Judge::timeAtMost, 20.0, "(floor: 8,000)"},
    {"a start with common data of 80,000", "large/start/80000", "large/start/8000", Judge::timeAtMost, 20.0,
     "(floor: 8,000)"},
    {"one of 4,000 addCommonAttribute calls", "large/add/4000", "large/add/400", Judge::timeAtMost, 20.0,
     "(floor: of 400)"},
    {"idle and online", "idle/online", "wakeups", Judge::counterAtMost, 0.0, "(wake-ups in 5 s, worst run)", true},
    {"lumo: one event of 1 MB", "lumo/event_1MB", "floor/lumo_event_1MB", Judge::timeAtMost, 30.0, ""},
    {"lumo: one event of 600,000 members", "lumo/event_600000", "floor/lumo_event_600000", Judge::timeAtMost, 30.0,
     "(10 MB)"},
    {"lumo: excluding 300,000 of 600,000 members", "lumo/exclude_600000", "floor/lumo_exclude_600000",
     Judge::timeAtMost, 15.0, ""},
    {"lumo: 1,000 names of 600,000 members", "lumo/names_1000_of_600000", "floor/lumo_names_1000_of_600000",
     Judge::timeAtMost, 15.0, "(in templates)"},
    {"lumo: a file of 100,000 events", "lumo/batch_100000", "floor/lumo_batch_100000", Judge::timeAtMost, 10.0, ""},
    {"memory of that file's conversion", "lumo/batch_100000", "growth_per_input", Judge::counterAtMost, 6.0,
     "(times the input)"},
};

// "submit/stored/80000", "submit/threads/threads:4": the name without the settings that every run of it shares.
std::string keyOf(const Run& run) {
    std::string key = run.run_name.function_name;
    if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
    if (!run.run_name.threads.empty()) key += "/" + run.run_name.threads;
    return key;
}

double secondsPerIteration(const Run& run) {
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

double counter(const Run& run, const std::string& name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : found->second.value;
}

// The console's report, then the table of figures once every benchmark has run.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: a file or a pipe gets plain text.
    FigureReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

    // The context without the line that a benchmark library built without NDEBUG adds, "Library was built as
    // DEBUG": it speaks of that library's own build, which Debian makes so, not of Corvane's, and it costs a
    // figure and its floor alike.
    bool ReportContext(const Context& context) override {
        std::ostream& out = GetErrorStream();
        std::ostringstream text;
        SetErrorStream(&text);
        const bool proceed = ConsoleReporter::ReportContext(context);
        SetErrorStream(&out);
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Library was built as DEBUG") == std::string::npos) out << line << '\n';
        }
        return proceed;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions the median stands for the runs: it is the least moved by a busy machine. A figure
            // that every run must meet takes the worst.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "max") worst_[keyOf(run)] = run;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            runs_[keyOf(run)] = run;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-42s %14s %14s %8s  %s\n", "figure", "measured", "floor", "ratio", "must reach");
        for (const Figure& figure : kFigures) {
            if (!print(figure)) ++missed_;
        }
    }

    // The figures of the run that missed their bounds.
    int missed() const { return missed_; }

private:
    // Prints the figure's line, when this run measured it and its floor; false when it missed its bound.
    bool print(const Figure& figure) const {
        const auto& runs = figure.worst && worst_.contains(figure.measured) ? worst_ : runs_;
        const auto measured = runs.find(figure.measured);
        if (measured == runs.end()) return true;
        if (figure.judge == Judge::counterAtMost) {
            const double value = counter(measured->second, figure.floor);
            const bool kept = value <= figure.bound;
            std::printf("%-42s %14.1f %14s %8s  <= %g %s  %s\n", figure.what, value, "", "", figure.bound, figure.note,
                        kept ? "ok" : "MISSED");
            return kept;
        }
        const auto floor = runs_.find(figure.floor);
        if (floor == runs_.end()) return true;
        if (figure.judge == Judge::timeAtMost) {
            const double us = secondsPerIteration(measured->second) * 1e6;
            const double floorUs = secondsPerIteration(floor->second) * 1e6;
            const double ratio = us / floorUs;
            const bool kept = ratio <= figure.bound;
            std::printf("%-42s %11.2f us %11.2f us %8.2f  <= %g %s  %s\n", figure.what, us, floorUs, ratio,
                        figure.bound, figure.note, kept ? "ok" : "MISSED");
            return kept;
        }
        const double rate = counter(measured->second, "items_per_second");
        const double floorRate = counter(floor->second, "items_per_second");
        const double ratio = rate / floorRate;
        const bool kept = ratio >= figure.bound;
        std::printf("%-42s %9.0f ev/s %9.0f ev/s %6.2f  >= %g %s  %s\n", figure.what, rate, floorRate, ratio,
                    figure.bound, figure.note, kept ? "ok" : "MISSED");
        return kept;
    }

    std::map<std::string, Run> runs_;
    std::map<std::string, Run> worst_;
    int missed_ = 0;
};

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    namespace bench = corvane::bench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::prepareProcess();
    bench::registerFloors();
    bench::registerSubmits();
    bench::registerDrains();
    bench::registerFootprints();
    bench::registerLargeInputs();
    bench::registerLumo();
    bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bench::cleanUpProcess();
    return reporter.missed() == 0 ? 0 : 1;
}
