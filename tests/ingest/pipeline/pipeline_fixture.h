#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/crypt/crypt.h"
#include "core/filesystem/path.h"
#include "core/types/error.h"
#include "core/utils/wait_for.h"
#include "fakes/fake_transfer_engine.h"
#include "ingest/event/event_store.h"
#include "ingest/pipeline/pipeline.h"
#include "service/config/ingest_config_provider.h"
#include "support/capture_logger.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace corvane::test {

using State = PipelineState;
using Item = debug::Item;
using Action = debug::Action;
using Reason = debug::Reason;

// What a pipeline needs of the process: the fake host as its transfer engine, or none, and retry intervals.
class FakeServices final : public PipelineServices {
public:
    explicit FakeServices(std::shared_ptr<FakeHost> host) : host_(std::move(host)) {}

    std::shared_ptr<transfer::TransferEngine> getTransferEngine() override {
        const std::lock_guard lock(mutex_);
        if (!host_) throw makeError(CorvaneError::http_callback_not_set, "http new session callback not set");
        return host_;
    }
    std::vector<std::uint64_t> getRetryIntervals() override {
        const std::lock_guard lock(mutex_);
        return intervals_;
    }

    void setHost(std::shared_ptr<FakeHost> host) {
        const std::lock_guard lock(mutex_);
        host_ = std::move(host);
    }
    void setRetryIntervals(std::vector<std::uint64_t> intervals) {
        const std::lock_guard lock(mutex_);
        intervals_ = std::move(intervals);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<FakeHost> host_;
    std::vector<std::uint64_t> intervals_{30000, 60000, 300000, 900000};
};

// One statistic as a pipeline recorded it.
struct Stat {
    debug::Item item;
    debug::Action action;
    debug::Reason reason;
    std::uint64_t count;
    bool operator==(const Stat&) const = default;
};

// Holds the work engine of a pipeline inside its payload hook, for as long as a test needs to line up tasks behind
// it: the hook blocks on every event that carries the marker until `release`.
class HookGate {
public:
    static constexpr const char* kMarker = "\"gate\":1";

    void release() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }
    bool waitUntilEntered() {
        return waitUntil([this] { return entered_.load(); });
    }
    void pass(const std::string& event) {
        if (event.find(kMarker) == std::string::npos) return;
        entered_ = true;
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return open_; });
    }

private:
    std::atomic<bool> entered_{false};
    std::mutex mutex_;
    bool open_ = false;
    std::condition_variable condition_;
};

// A pipeline over a queue folder of a temporary folder, with a provider, the fake host and recorded callbacks.
// Batch timers and retries are slow unless a test speeds them up, so that nothing happens that it did not ask for.
class PipelineTest : public ::testing::Test {
protected:
    using Config = service::config::ingest::Config;

    PipelineTest()
        : host(std::make_shared<FakeHost>()),
          services(host),
          provider(
              "guid",
              [](std::string) {
                  Config config = Config::loadDefaults();
                  config.reserved.event.batchSize = 5;
                  config.reserved.event.batchInterval = 3600000;
                  return config;
              },
              nullptr) {}

    ~PipelineTest() override { pipeline.reset(); }

    template <typename Change>
    void configure(Change change) {
        const std::lock_guard lock(provider.mutex);
        change(provider.config);
    }

    Path queueFolder(PipelineKind kind = PipelineKind::anon) const {
        return Path(home.path()) / "v1" / "0" / (toString(kind) + "_events");
    }

    // Builds the pipeline with the hook, debug callback and, for auth and anon, an error callback that re-queues
    // the valid events into the pipeline itself, as the instance does.
    Pipeline& open(PipelineKind kind = PipelineKind::anon) {
        pipeline.reset();
        pipeline = std::make_unique<Pipeline>(&provider, queueFolder(kind), nullptr, "main", kind, services);
        if (kind != PipelineKind::auth_invalid && kind != PipelineKind::anon_invalid) {
            pipeline->setPayloadHook([this](std::string event, bool identified) {
                gate.pass(event);
                event.insert(event.size() - 1, identified ? ",\"hooked\":\"id\"" : ",\"hooked\":\"anon\"");
                return event;
            });
        }
        pipeline->setDebugCallback([this](std::string store, PipelineKind, debug::Item item, debug::Action action,
                                          debug::Reason reason, std::uint64_t count) {
            EXPECT_EQ(store, "0");
            const std::lock_guard lock(mutex);
            stats.push_back({item, action, reason, count});
        });
        if (kind == PipelineKind::auth || kind == PipelineKind::anon) {
            // Through the pipeline itself, which its destructor may be running: `pipeline` is empty by then.
            Pipeline* self = pipeline.get();
            pipeline->setErrorCallback([this, self](std::error_code error, const std::vector<std::string>& valid,
                                                    const std::vector<std::string>& invalid) {
                {
                    const std::lock_guard lock(mutex);
                    handBacks.push_back({error, valid, invalid});
                }
                if (handBackFailure) throw makeError(*handBackFailure, "could not store");
                for (const auto& event : valid) self->submitEvent(event, true);
                if (!invalidRefusal) return std::vector<std::error_code>{};
                return std::vector<std::error_code>(invalid.size(), make_error_code(*invalidRefusal));
            });
        }
        return *pipeline;
    }

    // Stores `count` events {"n":first}, {"n":first+1}, ... through the pipeline.
    void submit(int count, int first = 0) {
        for (int n = first; n < first + count; ++n) pipeline->submitEvent(event(n), true);
    }
    static std::string event(int n) { return "{\"n\":" + std::to_string(n) + "}"; }

    // The events of the queue folder, read after the pipeline has gone.
    std::vector<std::string> storedAfterClose(PipelineKind kind = PipelineKind::anon) {
        pipeline.reset();
        EventStore store(queueFolder(kind), nullptr, {"check", 10485760, 104857600, 31536000000});
        return store.peek(1000).events;
    }

    // Starts the queue over, for the next case of a table.
    void removeQueue(PipelineKind kind = PipelineKind::anon) {
        pipeline.reset();
        std::filesystem::remove_all(queueFolder(kind).native());
    }

    std::vector<Stat> recorded() {
        const std::lock_guard lock(mutex);
        return stats;
    }
    std::uint64_t count(debug::Item item, debug::Action action, debug::Reason reason) {
        std::uint64_t total = 0;
        for (const Stat& stat : recorded()) {
            if (stat.item == item && stat.action == action && stat.reason == reason) total += stat.count;
        }
        return total;
    }

    struct HandBack {
        std::error_code error;
        std::vector<std::string> valid;
        std::vector<std::string> invalid;
    };
    std::vector<HandBack> handedBack() {
        const std::lock_guard lock(mutex);
        return handBacks;
    }

    // The result of a flush, once it is there.
    std::error_code flushed() {
        return waitForValue(pipeline->flush(), make_error_code(CorvaneError::timeout), "flush",
                            std::chrono::milliseconds(1), kNoTimeLimit);
    }

    // An event as the pipeline stores it, and back.
    std::string encrypted(const std::string& event) const { return cipher().encrypt(event); }
    std::string decrypted(const std::string& stored) const { return cipher().decrypt(stored); }
    Crypt cipher() const { return Crypt(provider.config.reserved.security.encryptionPassphrase); }

    bool waitForStored(std::uint64_t count) {
        return waitUntil([&] { return pipeline->getNumEvents() == count; });
    }

    CaptureLogger log{LogLevel::trace};
    TempDir home;
    std::shared_ptr<FakeHost> host;
    FakeServices services;
    IngestConfigProvider provider;
    HookGate gate;
    std::optional<CorvaneError> handBackFailure;
    // How the error callback answers for each invalid event; stored when unset.
    std::optional<CorvaneError> invalidRefusal;

    std::mutex mutex;
    std::vector<Stat> stats;
    std::vector<HandBack> handBacks;

    std::unique_ptr<Pipeline> pipeline;
};

}  // namespace corvane::test
