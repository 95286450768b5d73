#include "service/config/ingest_config_provider.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "core/logging/log.h"
#include "core/utils/delay.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "configprovider";

}  // namespace

IngestConfigProvider::IngestConfigProvider(std::string configGuid, FetchFunction fetch, UpdateCallback onUpdate)
    : config(Config::loadDefaults()),
      configGuid_(std::move(configGuid)),
      fetch_(std::move(fetch)),
      onUpdate_(std::move(onUpdate)) {
    fetchConfig();
}

IngestConfigProvider::~IngestConfigProvider() {
    CORVANE_LOG(info, "In ~IngestConfigProvider");
    engine_.stop();
}

void IngestConfigProvider::fetchConfig() {
    updateConfig(fetch_(configGuid_));
}

void IngestConfigProvider::updateConfig(Config update) {
    CORVANE_SLOG(trace, "Update config for configGuid=" << configGuid_);
    std::lock_guard lock(mutex);
    config = std::move(update);
}

void IngestConfigProvider::start() {
    engine_.start();
    scheduleNextUpdate();
}

void IngestConfigProvider::scheduleNextUpdate() {
    const std::chrono::milliseconds delay = [this] {
        std::lock_guard lock(mutex);
        return toDelay(config.reserved.config.ttl);
    }();
    CORVANE_SLOG(trace, "Schedule update for configGuid=" << configGuid_ << " after " << delay.count() << " ms");
    engine_.schedule(delay, [this] { onUpdateDue(); });
}

void IngestConfigProvider::onUpdateDue() {
    // A fetch or callback that throws ends the updates: the engine logs it and nothing is scheduled again.
    fetchConfig();
    if (onUpdate_) onUpdate_();
    scheduleNextUpdate();
}

}  // namespace corvane
