/*
 * Sets up the process that the benchmarks run in and gives them their shared tools.
 * prepareProcess() creates a temporary home, points the environment at it, installs the answering
 * host and starts the library; the other functions build on that state. Events are stored through
 * an Instance while offline, and drainBatches() or samplePayload() then goes online just long
 * enough for the host to receive them. The two functions at the end read memory and context
 * switches from /proc, so they need Linux.
 */
#include "bench_support.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "answering_host.h"
#include "support/fresh_guid.h"
#include "support/gunzip.h"

namespace corvane::bench {
namespace {

constexpr std::uint64_t kBatchSize = 50;
constexpr std::chrono::seconds kDrainDeadline{120};

// A function-local static, empty until prepareProcess() assigns it; scratchFolder() and dataRoot()
// derive their paths from it at each call.
std::filesystem::path& home() {
    static std::filesystem::path path;
    return path;
}

std::string firstEventOf(const std::string& body) {
    rapidjson::Document document;
    document.Parse(body.data(), body.size());
    // The order of the tests matters: rapidjson asserts when a missing member is indexed or when
    // Empty() is asked of a value that is no array, so each test clears the way for the next.
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("events") ||
        !document["events"].IsArray() || document["events"].Empty()) {
        throw std::runtime_error("the batch body holds no events");
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document["events"][0].Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

std::filesystem::path dataRoot() {
    return home() / "data" / "com.mervo.corvane";
}

}  // namespace

void prepareProcess() {
    std::string folder = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    // mkdtemp writes the unique suffix over the six X in place, so the string must be writable and
    // names the real folder only after this call.
    if (mkdtemp(folder.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    home() = folder;
    std::filesystem::create_directories(scratchFolder());
    setenv("HOME", folder.c_str(), 1);
    // Set before corvane_init() runs. dataRoot() expects the storage under this same folder, so
    // the two must change together.
    setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home() / "cache").c_str(), 1);
    // The benchmarks choose the level themselves.
    unsetenv("CORVANE_CONFIG_RESERVED_LOG_LEVEL");
    AnsweringHost::install();
    corvane_setLogLevel(CORVANE_LOG_WARN);
    if (corvane_init() != CORVANE_ERROR_NONE) throw std::runtime_error("corvane_init failed");
}

void cleanUpProcess() {
    std::error_code ignored;
    std::filesystem::remove_all(home(), ignored);
}

std::filesystem::path scratchFolder() {
    return home() / "scratch";
}

Instance::Instance(bool defaultTimers, const char* commonData) : guid_(test::freshGuid()) {
    // The figures are of validated events, whatever the default; every stored event is encrypted.
    corvane_setConfig(guid_.c_str(), CORVANE_CONFIG_VALIDATION_FLAG, "true");
    if (!defaultTimers) corvane_setConfig(guid_.c_str(), CORVANE_CONFIG_BATCH_INTERVAL, "86400000");
    // When this fails the constructor throws and the destructor never runs, so
    // corvane_ingest_stop() is not called for an instance that did not start.
    if (corvane_ingest_start(guid_.c_str(), commonData, nullptr, &handle_) != CORVANE_ERROR_NONE) {
        throw std::runtime_error("corvane_ingest_start failed");
    }
}

Instance::~Instance() {
    corvane_ingest_stop(handle_);
    std::error_code ignored;
    // The storage goes only after the stop, when the instance no longer uses it. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dataRoot() / guid_, ignored);
}

bool Instance::store(std::uint64_t count) const {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!submit()) return false;
    }
    return true;
}

std::optional<std::chrono::nanoseconds> drainBatches(std::uint64_t batches) {
    AnsweringHost& host = AnsweringHost::install();
    // Read before going online, as an answer that came first would already be in the total and the
    // wait would then ask for one too many.
    const std::uint64_t target = host.completed() + batches;
    const auto start = std::chrono::steady_clock::now();
    corvane_online();
    const bool drained = host.waitForCompleted(target, kDrainDeadline);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Runs after a timeout too, so that the next benchmark starts offline either way.
    corvane_offline();
    if (!drained) return std::nullopt;
    return elapsed;
}

const std::string& samplePayload() {
    // The static is initialised once, on the first call; if the lambda throws, the next call tries
    // again. One full batch is stored, as the default Instance would not send a partial one.
    static const std::string payload = [] {
        const Instance instance;
        if (!instance.store(kBatchSize)) throw std::runtime_error("could not store the sample batch");
        AnsweringHost& host = AnsweringHost::install();
        host.captureNextBody();
        corvane_online();
        const std::string body = host.capturedBody(kDrainDeadline);
        corvane_offline();
        if (body.empty()) throw std::runtime_error("the sample batch was not sent");
        return firstEventOf(test::gunzip(body));
    }();
    return payload;
}

std::uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    // statm counts in pages, and its second field is the resident set: 2,000 pages of 4,096 bytes
    // give 8,192,000 bytes.
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::map<int, std::uint64_t> contextSwitchesOfOtherThreads() {
    const int self = static_cast<int>(syscall(SYS_gettid));
    std::map<int, std::uint64_t> switches;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const int tid = std::stoi(entry.path().filename().string());
        if (tid == self) continue;
        // A thread may exit between the listing and this open; its status then yields no lines and
        // it is entered with a count of 0.
        std::ifstream status(entry.path() / "status");
        std::uint64_t count = 0;
        for (std::string line; std::getline(status, line);) {
            for (std::string_view key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
                // The match is at the start of the line, so the shorter key does not also count
                // the nonvoluntary line. 12 voluntary and 3 nonvoluntary switches add up to 15.
                if (line.starts_with(key)) count += std::strtoull(line.c_str() + key.size(), nullptr, 10);
            }
        }
        switches[tid] = count;
    }
    return switches;
}

}  // namespace corvane::bench
