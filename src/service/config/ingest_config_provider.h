#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "core/utils/task_engine.h"
#include "service/config/ingest_config.h"

namespace corvane {

// An ingest instance's own copy of its configuration. The first copy is fetched at construction; once started,
// the provider fetches again every reserved.config.ttl and then calls the update callback, each wait being the
// ttl of the copy fetched before it. Host changes therefore reach a running instance at its next update.
//
// Readers lock `mutex`, copy the fields they need and unlock; they hold no other lock of the instance meanwhile.
// The owner stops updates by stopping `engine()`, which waits for an update in progress.
class IngestConfigProvider {
public:
    using Config = service::config::ingest::Config;
    using FetchFunction = std::function<Config(std::string configGuid)>;
    using UpdateCallback = std::function<void()>;

    // Throws std::bad_function_call when `fetch` is empty. `onUpdate` may be empty.
    IngestConfigProvider(std::string configGuid, FetchFunction fetch, UpdateCallback onUpdate);
    ~IngestConfigProvider();
    IngestConfigProvider(const IngestConfigProvider&) = delete;
    IngestConfigProvider& operator=(const IngestConfigProvider&) = delete;

    // Fetches the configuration now and makes it the current one.
    void fetchConfig();
    void updateConfig(Config update);

    // Starts the engine and schedules the first update.
    void start();
    void scheduleNextUpdate();

    TaskEngine& engine() { return engine_; }

    std::mutex mutex;
    Config config;

private:
    void onUpdateDue();

    const std::string configGuid_;
    const FetchFunction fetch_;
    const UpdateCallback onUpdate_;
    TaskEngine engine_{TaskEngine::Kind::timer};
};

}  // namespace corvane
