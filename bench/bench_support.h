#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "corvane/corvane.h"

namespace corvane::bench {

// The event of every benchmark: eight members and about 200 bytes, valid under the built-in rules, so that it
// is validated and stored encrypted as a host's would be.
inline constexpr const char* kEvent =
    R"({"event.workflow":"Editing","event.category":"DESKTOP","event.subcategory":"Document Tools",)"
    R"("event.type":"click","event.subtype":"save-as","event.value":"toolbar","event.count":"3",)"
    R"("source.name":"Bench Host"})";

// Gives the process a home of its own (data, logs and the floors' files), installs the answering host and
// creates the session, offline and logging at warn to its files. Call once, before any benchmark runs.
void prepareProcess();
// Removes the home again.
void cleanUpProcess();

// The folder in which the floors keep their files.
std::filesystem::path scratchFolder();

// An ingest instance of a configuration of its own, started at construction with `commonData` (none when null);
// stopped, and its storage removed, at destruction. The batch timer is set far off unless `defaultTimers`, so
// that only full batches are sent.
class Instance {
public:
    explicit Instance(bool defaultTimers = false, const char* commonData = nullptr);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    corvane_IngestInstance* handle() const { return handle_; }
    // One batched anonymous submit of kEvent; false when it failed.
    bool submit() const { return corvane_ingest_submitAnonEvent(handle_, kEvent, 1) == CORVANE_ERROR_NONE; }
    // Stores `count` events; false at the first that failed.
    bool store(std::uint64_t count) const;

private:
    std::string guid_;
    corvane_IngestInstance* handle_ = nullptr;
};

// Goes online until the host has answered `batches` more requests, then offline again. Gives the time from
// going online to the last answer, or nothing when they did not all come within a generous deadline.
std::optional<std::chrono::nanoseconds> drainBatches(std::uint64_t batches);

// One payload as the library sends it, taken from a batch that it posted; parsed, checked and written once.
const std::string& samplePayload();

// The process's resident memory in bytes.
std::uint64_t residentBytes();

// Samples the resident memory until destroyed and keeps the highest figure.
class PeakSampler {
public:
    PeakSampler()
        : thread_([this] {
              while (!done_) {
                  peak_ = std::max(peak_.load(), residentBytes());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~PeakSampler() { stop(); }
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    std::uint64_t stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return std::max(peak_.load(), residentBytes());
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<std::uint64_t> peak_{0};
    std::thread thread_;
};

// Context switches of each thread of the process but the calling one, by thread id.
std::map<int, std::uint64_t> contextSwitchesOfOtherThreads();

}  // namespace corvane::bench
