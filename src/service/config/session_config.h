#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logging/log_level.h"
#include "core/types/enums.h"
#include "service/config/service.h"

namespace corvane::service::config::session {

// One endpoint per environment.
using ServiceMap = std::unordered_map<Environment, Service>;

struct Network {
    std::uint64_t pollInterval = 0;  // ms
};

struct Log {
    std::string prefix;
    LogLevel level = LogLevel::info;
};

struct Error {
    // The waits between the attempts of a retried request, in ms: the n-th retry waits entry n, or the last one.
    // A setting may leave the list empty.
    std::vector<std::uint64_t> retryInterval;
};

struct FileRotation {
    std::uint64_t logFileRotationSize = 0;     // bytes
    std::uint64_t logFileRetentionPeriod = 0;  // ms
    std::uint64_t logFolderSize = 0;           // bytes
};

struct Permission {
    ServiceMap endpoint;
};

struct Identity {
    ServiceMap endpoint;
    // Account types (compared ignoring case) that allow authenticated sending under consent "default".
    std::vector<std::string> accountTypeAllowList;
};

struct Reserved {
    Network network;
    Log log;
    Error error;
    FileRotation filerotation;
    Permission permission;
    Identity identity;
    // ttl: the refresh period of the session configuration.
    Service config;
};

// The process-wide session configuration. Each field sits at the JSON path that sets it
// (reserved.log.level, reserved.identity.endpoint, ...). A plain value: whoever holds one locks it.
struct Config {
    Reserved reserved;

    // The built-in configuration.
    static Config loadDefaults();

    // Applies a JSON text member by member. Plain values present in the text replace the field, the two lists
    // are replaced whole by an array given for them, endpoints are merged member by member; members that are
    // unknown or of another JSON kind are ignored. A text that cannot be read logs an error with the text and
    // keeps what was applied before the failure. Never throws.
    void overwriteWith(const std::string& json);
};

}  // namespace corvane::service::config::session
