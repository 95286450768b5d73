// The host's settings: single configuration values, the setup of an ingest configuration, and logging.

#include <string>

#include "api/arguments.h"
#include "api/config_keys.h"
#include "core/logging/external_logger.h"
#include "core/logging/log.h"
#include "core/types/enums.h"
#include "core/utils/exception_guard.h"
#include "corvane/corvane.h"
#include "ingest/session/session.h"
#include "service/config/ingest_config.h"

namespace corvane::api {
namespace {

constexpr const char* kLogModule = "api";

}  // namespace

// The bodies of the exports. They are static rather than unnamed-namespace members so that their log lines
// name them plainly.

static void setConfig(const char* configGuid, int key, const char* value) {
    if (isNullOrEmpty(value)) {
        CORVANE_SLOG(error, "setConfig: value=" << shown(value));
        throw invalidArgument();
    }
    const ConfigKey& entry = configKey(key);
    // Without a GUID an ingest value goes to the session-level configuration, which has no member for it. A
    // session-level value ignores the GUID, which need name no folder then.
    const bool forConfiguration = entry.level == ConfigLevel::ingest && !isNullOrEmpty(configGuid);
    if ((forConfiguration && !isConfigGuid(configGuid)) ||
        (configGuid != nullptr && !isAcceptedText(configGuid, TextUse::plain))) {
        CORVANE_SLOG(error, "setConfig: configGuid=" << configGuid);
        throw invalidArgument();
    }
    const std::string json = configValueJson(entry, value);
    // The API key goes to no log line.
    const bool secret = key == CORVANE_CONFIG_API_KEY;
    CORVANE_LOG_SCOPE(info, "setConfig: for configGuid=" << shown(configGuid) << " key=" << key << " (" << entry.path
                                                         << ")" << (secret ? "" : " value=") << (secret ? "" : value));
    if (forConfiguration) {
        Session::getInstance().setConfig(configGuid, entry.path, json);
    } else {
        Session::setLocalConfig(entry.path, json);
    }
}

static void setIngestConfig(const char* configGuid, int environment, const char* project, const char* apiKey,
                            int sourceType, int sourceCategory, int consent) {
    if (!isConfigGuid(configGuid)) {
        CORVANE_SLOG(error, "setIngestConfig: configGuid=" << shown(configGuid));
        throw invalidArgument();
    }
    if (isNullOrEmpty(project) || !isAcceptedText(project, TextUse::plain)) {
        CORVANE_SLOG(error, "setIngestConfig: project=" << shown(project));
        throw invalidArgument();
    }
    if (isNullOrEmpty(apiKey)) {
        // Null or empty: there is no key to give away.
        CORVANE_SLOG(error, "setIngestConfig: apiKey=" << shown(apiKey));
        throw invalidArgument();
    }
    // The key goes into the x-api-key header of every post; it is never shown.
    if (!isAcceptedText(apiKey, TextUse::plain)) {
        CORVANE_LOG(error, "setIngestConfig: apiKey is no plain UTF-8 text");
        throw invalidArgument();
    }
    // Each enumeration runs from 0 to its last value. Another value would reach the events as an unknown name, and
    // no service has an address for an unknown environment.
    const struct {
        const char* name;
        int value;
        int last;
    } enumerations[] = {
        {"environment", environment, CORVANE_ENVIRONMENT_STAGE},
        {"sourceType", sourceType, CORVANE_SOURCE_TYPE_COMPONENT},
        {"sourceCategory", sourceCategory, CORVANE_SOURCE_CATEGORY_UNKNOWN},
        {"consent", consent, CORVANE_CONSENT_FALSE},
    };
    for (const auto& [name, value, last] : enumerations) {
        if (value < 0 || value > last) {
            CORVANE_SLOG(error, "setIngestConfig: " << name << "=" << value);
            throw invalidArgument();
        }
    }
    CORVANE_LOG_SCOPE(info, "setIngestConfig: configGuid=" << configGuid << " project=" << project);
    const service::config::ingest::IngestSetup setup{
        .project = project,
        .apiKey = apiKey,
        .environment = static_cast<Environment>(environment),
        .sourceType = static_cast<SourceType>(sourceType),
        .sourceCategory = static_cast<SourceCategory>(sourceCategory),
        .consent = static_cast<Consent>(consent),
    };
    Session::getInstance().setIngestConfig(configGuid, setup);
}

static void setLogLevel(int level) {
    // Not JSON text, so the value test warns before the name is taken as a string.
    Session::setLocalConfig("reserved.log.level", toString(static_cast<LogLevel>(level)));
}

static void setLogCallback(corvane_LogCallback callback) {
    if (callback == nullptr) {
        CORVANE_LOG(error, "setLogCallback: callback=(nullptr)");
        throw invalidArgument();
    }
    const LogLevel level = Session::getLocalConfig().reserved.log.level;
    setLogger(createExternalLogger(static_cast<int>(level), callback));
}

}  // namespace corvane::api

using corvane::exceptionToCorvaneError;
namespace api = corvane::api;

int corvane_setConfig(const char* configGuid, int key, const char* value) {
    return exceptionToCorvaneError([&] { api::setConfig(configGuid, key, value); });
}

int corvane_setIngestConfig(const char* configGuid, int environment, const char* project, const char* apiKey,
                            int sourceType, int sourceCategory, int consent) {
    return exceptionToCorvaneError(
        [&] { api::setIngestConfig(configGuid, environment, project, apiKey, sourceType, sourceCategory, consent); });
}

int corvane_setLogLevel(int level) {
    return exceptionToCorvaneError([&] { api::setLogLevel(level); });
}

int corvane_setLogCallback(corvane_LogCallback callback) {
    return exceptionToCorvaneError([&] { api::setLogCallback(callback); });
}
