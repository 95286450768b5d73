// The lumo conversions of large inputs: one event of a million bytes and one of ten million, and a CSV file of
// 100,000 events, each beside its floor, and the memory that the batch conversion takes over the size of its input.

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

// A configuration of its own with the mapping above.
std::string mappedConfiguration() {
    std::string guid = test::freshGuid();
    if (corvane_setLumoMapping(guid.c_str(), kMapping) != CORVANE_ERROR_NONE) return {};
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

void convertLargeEvent(benchmark::State& state, int members) {
    const std::string guid = mappedConfiguration();
    const std::string& event = largeEvent(members);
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
void largeEventFloor(benchmark::State& state, int members) {
    const std::string& event = largeEvent(members);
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
        benchmark::RegisterBenchmark((std::string("lumo/") + name).c_str(), convertLargeEvent, members)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("floor/lumo_") + name).c_str(), largeEventFloor, members)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("lumo/batch_100000", convertBatch)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("floor/lumo_batch_100000", batchFloor)->Unit(benchmark::kMillisecond);
}

}  // namespace corvane::bench
