#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/types/enums.h"
#include "core/utils/task_engine.h"
#include "service/config/session_config.h"

namespace corvane {

// The running library's copy of the session configuration. It fetches the configuration at construction and,
// once started, again every reserved.config.ttl, each time applying the log settings to the process logger and
// then telling its owner; each wait is the ttl of the copy fetched before it.
//
// Readers lock `mutex`, read the fields they need and unlock. The owner drops a pending refresh by stopping
// `engine()`, which waits for a refresh in progress.
class SessionConfigProvider {
public:
    using Config = service::config::session::Config;
    using FetchFunction = std::function<Config()>;
    using UpdateNotification = std::function<void()>;

    // Refreshes once, without notifying. Throws std::bad_function_call when `fetch` is empty; `onUpdated` may
    // be empty.
    SessionConfigProvider(FetchFunction fetch, UpdateNotification onUpdated);
    ~SessionConfigProvider();
    SessionConfigProvider(const SessionConfigProvider&) = delete;
    SessionConfigProvider& operator=(const SessionConfigProvider&) = delete;

    // Fetches the configuration, makes it the current one and applies its log settings to the process logger.
    void refresh();
    void updateConfig(Config update);
    void notifyUpdated();
    // Schedules the periodic refresh after the current configuration's refresh period.
    void scheduleNextUpdate();
    // Starts the engine and schedules the first periodic refresh.
    void start();

    // The base URL of the identity (permission) service for `environment`: the endpoint's urn, with "https://"
    // in front unless it holds a scheme. Throws std::out_of_range when the environment has no endpoint.
    std::string getIdentityUrl(Environment environment);
    std::string getPermissionUrl(Environment environment);
    // Whether the allow list holds `accountType`, ignoring the letter case.
    bool isAllowedAccount(const std::string& accountType);
    // The waits between the attempts of a retried request, in ms.
    std::vector<std::uint64_t> getRetryIntervals();

    TaskEngine& engine() { return engine_; }

    std::mutex mutex;
    Config config;

private:
    void onUpdateDue();

    const FetchFunction fetch_;
    const UpdateNotification onUpdated_;
    TaskEngine engine_{TaskEngine::Kind::timer};
};

}  // namespace corvane
