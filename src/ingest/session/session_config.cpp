#include <memory>
#include <optional>
#include <utility>

#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "core/system/environment.h"
#include "core/types/error.h"
#include "ingest/session/session.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "session";

constexpr const char* kLogLevelVariable = "CORVANE_CONFIG_RESERVED_LOG_LEVEL";

// The session-level configuration that the host edits; created at its first use, kept until the process ends.
struct LocalConfig {
    std::mutex mutex;
    std::optional<service::config::session::Config> config;

    service::config::session::Config& get() {
        if (!config) config = service::config::session::Config::loadDefaults();
        return *config;
    }
};

LocalConfig& localConfig() {
    static LocalConfig local;
    return local;
}

struct CurrentSession {
    // Held while a change is handed to the Session, so that the Session cannot go meanwhile.
    std::mutex mutex;
    Session* session = nullptr;
};

CurrentSession& currentSession() {
    static CurrentSession current;
    return current;
}

}  // namespace

void Session::registerCurrent(Session* session) {
    std::lock_guard lock(currentSession().mutex);
    currentSession().session = session;
}

void Session::unregisterCurrent(Session* session) {
    std::lock_guard lock(currentSession().mutex);
    if (currentSession().session == session) currentSession().session = nullptr;
}

service::config::session::Config Session::getLocalConfig() {
    LocalConfig& local = localConfig();
    std::lock_guard lock(local.mutex);
    service::config::session::Config& config = local.get();
    // The variable wins over every level the host sets, since it is applied again at every read.
    if (std::string level; getEnv(kLogLevelVariable, level)) {
        config.overwriteWith(jsonFromDottedKey("reserved.log.level", level));
    }
    return config;
}

void Session::setLocalConfig(const std::string& path, const std::string& value) {
    const std::string json = jsonFromDottedKey(path, value);
    {
        LocalConfig& local = localConfig();
        std::lock_guard lock(local.mutex);
        local.get().overwriteWith(json);
    }
    std::lock_guard lock(currentSession().mutex);
    if (Session* session = currentSession().session) session->takeOverLocalConfig();
}

void Session::takeOverLocalConfig() {
    engine_.schedule([this] {
        // Stopping waits for a periodic refresh in progress and drops the pending one.
        configProvider_.engine().stop();
        configProvider_.engine().start();
        configProvider_.refresh();
        configProvider_.notifyUpdated();
        configProvider_.scheduleNextUpdate();
    });
}

service::config::session::Config Session::onFetchConfig() {
    CORVANE_LOG(debug, "Fetch session config");
    return getLocalConfig();
}

void Session::applyConfig() {
    std::uint64_t pollInterval = 0;
    {
        std::lock_guard lock(configProvider_.mutex);
        pollInterval = configProvider_.config.reserved.network.pollInterval;
    }
    monitor_->setPollInterval(pollInterval);
}

void Session::setConfig(const std::string& configGuid, const std::string& path, const std::string& value) {
    const std::string json = jsonFromDottedKey(path, value);
    std::lock_guard lock(stateMutex_);
    // Applied to a copy, so that a value that fails part way, at a rule whose pattern is no regular expression
    // say, leaves the configuration as it was.
    const auto found = ingestConfigs_.find(configGuid);
    auto config = found != ingestConfigs_.end() ? found->second : service::config::ingest::Config::loadDefaults();
    if (config.overwriteWith(json)) throw makeError(CorvaneError::invalid_json, "the value cannot be applied");
    ingestConfigs_.insert_or_assign(configGuid, std::move(config));
}

void Session::setIngestConfig(const std::string& configGuid, const service::config::ingest::IngestSetup& setup) {
    std::lock_guard lock(stateMutex_);
    auto [entry, created] = ingestConfigs_.try_emplace(configGuid);
    if (created) entry->second = service::config::ingest::Config::loadDefaults();
    entry->second.setup.ingest = setup;
}

}  // namespace corvane
