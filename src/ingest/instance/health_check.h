#pragma once

#include <functional>

#include "core/utils/task_engine.h"
#include "ingest/event/debug_statistics.h"
#include "ingest/event/meta_event.h"
#include "service/config/ingest_config_provider.h"

namespace corvane {

// Sends an instance's statistics as a heartbeat meta event every reserved.heartbeat.interval while it
// runs, and once more when it stops.
class HealthCheck {
public:
    using MetaEventCallback = std::function<void(MetaEvent)>;

    // Neither is owned; both outlive the health check. Schedules nothing yet.
    HealthCheck(IngestConfigProvider* provider, const debug::Statistics* statistics);
    HealthCheck(const HealthCheck&) = delete;
    HealthCheck& operator=(const HealthCheck&) = delete;

    // Where the heartbeats go; set before start.
    void setMetaEventCallback(MetaEventCallback submit);

    // Arms the next heartbeat; each heartbeat arms the one after it, with the interval read anew.
    void start();
    void schedule();
    void scheduleNoThrow() noexcept;

    // Drops the armed heartbeat, waits for one that is being sent, and sends the last one on the calling
    // thread. A last heartbeat that cannot be built or sent is logged, never thrown.
    void stop();

private:
    void onTimer();

    IngestConfigProvider* const provider_;
    MetaEventCallback submit_;
    const debug::Statistics* const statistics_;
    TaskEngine engine_{TaskEngine::Kind::timer};
};

}  // namespace corvane
