#include "service/config/ingest_config.h"

#include <memory>

#include "core/json/json_parser.h"
#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "service/config/built_in_values.h"
#include "service/config/ingest_config_parser.h"

namespace corvane::service::config::ingest {

namespace {

constexpr const char* kLogModule = "config";

// The built-in configuration as the host would write it. "UNKNOWN" is no source category that the parser
// recognises, so it falls back to UNKNOWN with a warning.
const std::string& defaultDocument() {
    // clang-format off
    static const std::string document = R"({
  "setup": {
    "ingest": {
      "project": "unknown-project-key",
      "apiKey": "unknown-api-key",
      "environment": "stage",
      "sourceType": "component",
      "sourceCategory": "UNKNOWN",
      "consent": "default"
    }
  },
  "reserved": {
    "validation": {
      "flag": true,
      "rules": {
        "event.workflow": {"required": true, "default": "Unknown"},
        "event.category": {"required": true, "pattern": "^(DESKTOP|WEB|MOBILE|SERVICE|UNKNOWN)$", "default": "UNKNOWN"},
        "event.subcategory": {"required": true, "pattern": "^(?:[A-Z][^\\s]*\\s*)+$", "default": "Unknown"},
        "event.type": {"required": true, "pattern": "^[a-z]+$", "default": "unknown"},
        "event.subtype": {"required": true, "pattern": "^[a-z0-9-]+$", "default": "unknown"}
      }
    },
    "security": {
      "encryptionEnabled": true,
      )" + jsonStringMember({"encryptionPassphrase", built_in::kEncryptionPassphrase}) + R"(
    },
    "event": {
      "standardKeyPrefixes": ["context.", "env.", "event.", "exp.", "source.", "user.", "entity."],
      "batchSize": 50,
      "batchInterval": 30000,
      "pauseInterval": 300000,
      "orphanInstanceEnabled": true,
      "flushOnStopEnabled": false
    },
    "filerotation": {
      "eventFileRotationSize": 10485760,
      "invalidEventFileRotationSize": 10485760,
      "eventFileRetentionPeriod": 31536000000,
      "invalidEventFileRetentionPeriod": 31536000000,
      "eventFolderSize": 104857600,
      "invalidEventFolderSize": 104857600
    },
    "heartbeat": {"interval": 43200000},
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

std::error_code Config::overwriteWith(const std::string& json) {
    const std::error_code result = parseJSON(json, std::make_shared<ConfigParser>(this));
    // The text may hold the API key or the passphrase, so it stays out of the line.
    if (result) CORVANE_SLOG(error, "failed to parse config error=" << result);
    return result;
}

}  // namespace corvane::service::config::ingest
