#include "ingest/session/session_config_provider.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "core/logging/log.h"
#include "core/utils/delay.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "session.configprovider";

std::string baseUrl(const service::config::session::ServiceMap& endpoints, Environment environment) {
    std::string urn = endpoints.at(environment).urn;
    return urn.find("://") == std::string::npos ? "https://" + urn : urn;
}

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upperAscii(x) == upperAscii(y); });
}

}  // namespace

SessionConfigProvider::SessionConfigProvider(FetchFunction fetch, UpdateNotification onUpdated)
    : config(Config::loadDefaults()), fetch_(std::move(fetch)), onUpdated_(std::move(onUpdated)) {
    refresh();
}

SessionConfigProvider::~SessionConfigProvider() {
    CORVANE_LOG(info, "In ~SessionConfigProvider");
    engine_.stop();
}

void SessionConfigProvider::refresh() {
    updateConfig(fetch_());
    const std::shared_ptr<Logger> logger = getLogger();
    if (!logger) return;
    int level = 0;
    LogFileConfig files;
    {
        std::lock_guard lock(mutex);
        level = static_cast<int>(config.reserved.log.level);
        files.prefix = config.reserved.log.prefix;
        files.rotationSize = config.reserved.filerotation.logFileRotationSize;
        files.folderSizeLimit = config.reserved.filerotation.logFolderSize;
        files.retentionMs = static_cast<std::int64_t>(
            std::min<std::uint64_t>(config.reserved.filerotation.logFileRetentionPeriod,
                                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    }
    // Outside the mutex: the logger takes its own lock last of all.
    logger->setLevel(level);
    logger->configure(files);
}

void SessionConfigProvider::updateConfig(Config update) {
    CORVANE_LOG(trace, "Update session config");
    std::lock_guard lock(mutex);
    config = std::move(update);
}

void SessionConfigProvider::notifyUpdated() {
    if (onUpdated_) onUpdated_();
}

void SessionConfigProvider::scheduleNextUpdate() {
    const std::chrono::milliseconds delay = [this] {
        std::lock_guard lock(mutex);
        return toDelay(config.reserved.config.ttl);
    }();
    CORVANE_SLOG(trace, "Schedule update for session config after " << delay.count() << " ms");
    engine_.schedule(delay, [this] { onUpdateDue(); });
}

void SessionConfigProvider::start() {
    engine_.start();
    scheduleNextUpdate();
}

void SessionConfigProvider::onUpdateDue() {
    // A fetch or notification that throws ends the periodic refresh: the engine logs it and nothing is scheduled.
    refresh();
    notifyUpdated();
    scheduleNextUpdate();
}

std::string SessionConfigProvider::getIdentityUrl(Environment environment) {
    std::lock_guard lock(mutex);
    return baseUrl(config.reserved.identity.endpoint, environment);
}

std::string SessionConfigProvider::getPermissionUrl(Environment environment) {
    std::lock_guard lock(mutex);
    return baseUrl(config.reserved.permission.endpoint, environment);
}

bool SessionConfigProvider::isAllowedAccount(const std::string& accountType) {
    std::lock_guard lock(mutex);
    const auto& allowed = config.reserved.identity.accountTypeAllowList;
    // An entry counts up to its first NUL, as the host wrote it.
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const std::string& entry) { return equalIgnoringCase(entry.c_str(), accountType); });
}

std::vector<std::uint64_t> SessionConfigProvider::getRetryIntervals() {
    std::lock_guard lock(mutex);
    return config.reserved.error.retryInterval;
}

}  // namespace corvane
