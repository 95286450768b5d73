#include "ingest/instance/health_check.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "core/logging/log.h"
#include "core/utils/delay.h"
#include "core/utils/exception_guard.h"

namespace corvane {

namespace {
constexpr const char* kLogModule = "healthcheck";
}  // namespace

HealthCheck::HealthCheck(IngestConfigProvider* provider, const debug::Statistics* statistics)
    : provider_(provider), statistics_(statistics) {
    CORVANE_LOG(always, "Initializing healthcheck");
}

void HealthCheck::setMetaEventCallback(MetaEventCallback submit) {
    submit_ = std::move(submit);
}

void HealthCheck::start() {
    engine_.start();
    schedule();
}

void HealthCheck::schedule() {
    std::uint64_t interval = 0;
    {
        const std::lock_guard lock(provider_->mutex);
        interval = provider_->config.reserved.heartbeat.interval;
    }
    // Intervals beyond the clock's range never fire, which the engine takes care of.
    engine_.schedule(toDelay(interval), [this] { onTimer(); });
}

void HealthCheck::scheduleNoThrow() noexcept {
    exceptionSafeWrapper([this] { schedule(); });
}

void HealthCheck::stop() {
    engine_.stop();
    exceptionSafeWrapper([this] { submit_(makeHeartbeatEvent(*statistics_)); });
}

void HealthCheck::onTimer() {
    CORVANE_LOG_SCOPE(trace, "timer fire");
    CORVANE_LOG_SCOPE(trace, "health check timeout");
    // The next heartbeat is armed even when this one fails; the engine's guard logs the failure.
    struct Rearm {
        HealthCheck* self;
        ~Rearm() { self->scheduleNoThrow(); }
    } rearm{this};
    submit_(makeHeartbeatEvent(*statistics_));
}

}  // namespace corvane
