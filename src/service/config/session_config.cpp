#include "service/config/session_config.h"

#include <memory>

#include "core/json/json_parser.h"
#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "service/config/built_in_values.h"
#include "service/config/session_config_parser.h"

namespace corvane::service::config::session {

namespace {

constexpr const char* kLogModule = "session.config";

// One "endpoint" object with the stage and the prod entry.
std::string endpoints(const char* stageHost, const char* prodHost) {
    return R"({"stage":{)" + jsonStringMember({"urn", stageHost}) + R"(,"ttl":86400000},"prod":{)" +
           jsonStringMember({"urn", prodHost}) + R"(,"ttl":86400000}})";
}

// The built-in configuration as the host would write it.
const std::string& defaultDocument() {
    // clang-format off
    static const std::string document = R"({
  "reserved": {
    "network": {"pollInterval": 30000},
    "log": {"prefix": "corvane", "level": "info"},
    "error": {"retryInterval": [30000, 60000, 300000, 900000]},
    "filerotation": {
      "logFileRotationSize": 104857600,
      "logFileRetentionPeriod": 7776000000,
      "logFolderSize": 104857600
    },
    "permission": {"endpoint": )" + endpoints(built_in::kPermissionHostStage, built_in::kPermissionHostProd) + R"(},
    "identity": {
      "endpoint": )" + endpoints(built_in::kIdentityHostStage, built_in::kIdentityHostProd) + R"(,
      "accountTypeAllowList": ["type1", "type2e"]
    },
    "config": {"urn": "", "ttl": 86400000}
  }
})";
    // clang-format on
    return document;
}

}  // namespace

Config Config::loadDefaults() {
    Config config;
    config.overwriteWith(defaultDocument());
    return config;
}

void Config::overwriteWith(const std::string& json) {
    const std::error_code result = parseJSON(json, std::make_shared<ConfigParser>(this));
    if (result) CORVANE_SLOG(error, "failed to parse config error=" << result << " json=" << json);
}

}  // namespace corvane::service::config::session
