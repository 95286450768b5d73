// The lumo conversions of large inputs: one event of a million bytes and one of ten million, the latter also
// through a rule that excludes half of its members and through one whose templates name a thousand of them, and a
// CSV file of 100,000 events, each beside its floor, and the memory that the batch conversion takes over the size
// of its input.

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench_support.h"
#include "support/fresh_guid.h"

namespace corvane::bench {
namespace {

constexpr int kBatchLines = 100'000;
constexpr double kMiB = 1024.0 * 1024.0;

const char* const kMapping =
    "CONFIG,IN_action,IN_page,OUT_event.type,OUT_event.subtype,OUT_event.workflow\n"
    ",click-(.*),(?<area>[a-z]+)/.*,click,$1,$+{area}\n"
    "missing-key-action=skip,view,(.*),view,$1,$+{app}\n";

// A click that the first rule converts, among `members` further members: 60,000 make about 1 MB.
const std::string& largeEvent(int members) {
    static std::map<int, std::string> texts;
    auto& text = texts[members];
    if (!text.empty()) return text;
    text = R"({"action":"click-save","page":"editor/toolbar")";
    char member[48];
    for (int i = 0; i < members; ++i) {
        std::snprintf(member, sizeof member, R"(,"m%06d":"value%06d")", i, i);
        text += member;
    }
    text += '}';
    return text;
}

// An event of 600,000 members, every second one standard and every second value a number, that a rule
// excluding the members that are not standard halves.
constexpr int kLargeMembers = 600'000;
const char* const kExcludeMapping = "CONFIG\nnon-standard-keys=exclude\n";

const std::string& excludeEvent() {
    static const std::string text = [] {
        std::string event = "{";
        char member[48];
        for (int i = 0; i < kLargeMembers; ++i) {
            std::snprintf(member, sizeof member, i % 4 < 2 ? R"(%s"%sm%06d":"value%06d")" : R"(%s"%sm%06d":%d)",
                          i == 0 ? "" : ",", i % 2 == 0 ? "event." : "", i, i);
            event += member;
        }
        return event + '}';
    }();
    return text;
}

// The click of kMapping's first rule, whose templates add a thousand members named after members of the event,
// spread over all of them; half of the members named are numbers.
constexpr int kNamedMembers = 1'000;

std::string manyNamesMapping() {
    std::string header = "CONFIG,IN_action";
    std::string rule = ",click-(.*)";
    for (int n = 0; n < kNamedMembers; ++n) {
        header += ",OUT_event.n" + std::to_string(n);
        char reference[32];
        std::snprintf(reference, sizeof reference, ",$+{m%06d}", n * (kLargeMembers / kNamedMembers) + n % 2);
        rule += reference;
    }
    return header + '\n' + rule + '\n';
}

const std::string& manyNamesEvent() {
    static const std::string text = [] {
        std::string event = R"({"action":"click-save")";
        char member[48];
        for (int i = 0; i < kLargeMembers; ++i) {
            std::snprintf(member, sizeof member, i % 2 == 0 ? R"(,"m%06d":"value%06d")" : R"(,"m%06d":%d)", i, i);
            event += member;
        }
        return event + '}';
    }();
    return text;
}

// A configuration of its own with the mapping.
std::string mappedConfiguration(const std::string& mapping = kMapping) {
    std::string guid = test::freshGuid();
    if (corvane_setLumoMapping(guid.c_str(), mapping.c_str()) != CORVANE_ERROR_NONE) return {};
    return guid;
}

// 100,000 events of eight columns, every second one a click that the first rule converts.
std::filesystem::path batchInput() {
    auto path = scratchFolder() / "lumo-batch-in.csv";
    if (std::filesystem::exists(path)) return path;
    std::ofstream out(path, std::ios::binary);
    out << "action,page,app,user,device,locale,screen,count\n";
    for (int i = 0; i < kBatchLines; ++i) {
        out << (i % 2 == 0 ? "click-save" : "scroll") << ",editor/toolbar,notes,user" << i
            << ",desktop,en-GB,1920x1080," << i % 97 << '\n';
    }
    return path;
}

std::uint64_t fileSize(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::file_size(path, ignored);
}

void convert(benchmark::State& state, const std::string& mapping, const std::string& event) {
    const std::string guid = mappedConfiguration(mapping);
    for (auto _ : state) {
        char* output = nullptr;
        if (corvane_lumoToIngestSDM(guid.c_str(), event.c_str(), &output) != CORVANE_ERROR_NONE) {
            state.SkipWithError("the event did not convert");
            break;
        }
        corvane_release(output);
    }
    state.counters["event_MB"] = static_cast<double>(event.size()) / kMiB;
}

// The least a conversion of the event does: parse it once and write it once.
void eventFloor(benchmark::State& state, const std::string& event) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(event.data(), event.size());
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
}

// Converts the file and takes the highest resident memory on the way over that of the library before it, in
// times the input's size.
void convertBatch(benchmark::State& state) {
    const std::string guid = mappedConfiguration();
    const auto input = batchInput();
    const auto output = scratchFolder() / "lumo-batch-out.csv";
    double growth = 0;
    for (auto _ : state) {
        // What earlier benchmarks freed goes back to the system, so that the growth is this conversion's.
        malloc_trim(0);
        const std::uint64_t idle = residentBytes();
        PeakSampler sampler;
        const int result = corvane_lumoBatchToIngestSDM(guid.c_str(), input.string().c_str(), output.string().c_str());
        const std::uint64_t peak = sampler.stop();
        if (result != CORVANE_ERROR_NONE) {
            state.SkipWithError("the file did not convert");
            break;
        }
        growth = std::max(growth, static_cast<double>(peak - std::min(peak, idle)));
    }
    state.counters["input_MB"] = static_cast<double>(fileSize(input)) / kMiB;
    state.counters["output_MB"] = static_cast<double>(fileSize(output)) / kMiB;
    state.counters["growth_MB"] = growth / kMiB;
    state.counters["growth_per_input"] = growth / static_cast<double>(fileSize(input));
}

// The least a batch conversion does: read the input whole, then write every line, each flushed, beside a copy of
// itself.
void batchFloor(benchmark::State& state) {
    const auto input = batchInput();
    const auto output = scratchFolder() / "lumo-batch-floor.csv";
    for (auto _ : state) {
        std::ifstream in(input, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::ofstream out(output, std::ios::trunc);
        for (std::size_t start = 0; start < content.size();) {
            std::size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            const std::string_view line(content.data() + start, end - start);
            out << line << ',' << line << '\n';
            out.flush();
            start = end + 1;
        }
    }
}

}  // namespace

void registerLumo() {
    for (const auto& [name, members] : {std::pair<const char*, int>{"event_1MB", 60'000}, {"event_600000", 600'000}}) {
        benchmark::RegisterBenchmark((std::string("lumo/") + name).c_str(), convert, kMapping, largeEvent(members))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("floor/lumo_") + name).c_str(), eventFloor, largeEvent(members))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("lumo/exclude_600000", convert, kExcludeMapping, excludeEvent())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("floor/lumo_exclude_600000", eventFloor, excludeEvent())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("lumo/names_1000_of_600000", convert, manyNamesMapping(), manyNamesEvent())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("floor/lumo_names_1000_of_600000", eventFloor, manyNamesEvent())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("lumo/batch_100000", convertBatch)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("floor/lumo_batch_100000", batchFloor)->Unit(benchmark::kMillisecond);
}

}  // namespace corvane::bench
