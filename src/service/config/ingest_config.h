#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/types/enums.h"
#include "core/utils/regex.h"
#include "service/config/service.h"

namespace corvane::service::config::ingest {

// One attribute's validation: a present value must match `pattern` as a whole; a missing required one takes
// `defaultValue`, or fails the event when that is empty.
struct ValidationRule {
    bool required = false;
    boost::regex pattern{".*"};
    std::string defaultValue;
};

// The six values that a host registers for a configuration GUID; the Session may assign them as one block.
struct IngestSetup {
    std::string project;
    std::string apiKey;
    Environment environment = Environment::stage;
    SourceType sourceType = SourceType::component;
    SourceCategory sourceCategory = SourceCategory::UNKNOWN;
    Consent consent = Consent::useDefault;
};

struct Setup {
    IngestSetup ingest;
};

struct Validation {
    // Whether events are validated when a submit leaves the choice to the configuration.
    bool flag = true;
    // Keyed by attribute name ("event.type"). Rules are only ever added, never replaced.
    std::unordered_map<std::string, ValidationRule> rules;
};

struct Security {
    bool encryptionEnabled = false;
    // The secret from which the cipher key of the stored events derives; never written to the log.
    std::string encryptionPassphrase;
};

struct Event {
    std::vector<std::string> standardKeyPrefixes;
    // Events per batch, and the number stored that starts a batch; at least 1.
    std::uint64_t batchSize = 0;
    std::uint64_t batchInterval = 0;  // ms
    std::uint64_t pauseInterval = 0;  // ms
    bool orphanInstanceEnabled = false;
    bool flushOnStopEnabled = false;
};

// Limits of the queue folders: the first three for the meta, auth and anon queues, the others for the two
// invalid ones. Sizes in bytes, periods in ms; the rotation sizes are at least 1.
struct FileRotation {
    std::uint64_t eventFileRotationSize = 0;
    std::uint64_t invalidEventFileRotationSize = 0;
    std::uint64_t eventFileRetentionPeriod = 0;
    std::uint64_t invalidEventFileRetentionPeriod = 0;
    std::uint64_t eventFolderSize = 0;
    std::uint64_t invalidEventFolderSize = 0;
};

struct Heartbeat {
    std::string urn;
    std::uint64_t interval = 0;  // ms
};

struct Reserved {
    Validation validation;
    Security security;
    Event event;
    FileRotation filerotation;
    Heartbeat heartbeat;
    // ttl: the period at which a running instance takes up changes of its configuration.
    Service config;
};

// The ingest configuration of one configuration GUID. Each field sits at the JSON path that sets it
// (setup.ingest.apiKey, reserved.event.batchSize, ...). A plain value: whoever holds one locks it.
struct Config {
    Setup setup;
    Reserved reserved;

    // The built-in configuration that every configuration GUID starts from.
    static Config loadDefaults();

    // Applies a JSON text member by member. Plain values present in the text replace the field, validation
    // rules with a new name are added, standard key prefixes are appended; members that are unknown or of
    // another JSON kind are ignored. A text that cannot be read, or that holds a pattern that is no regular
    // expression, logs an error and keeps what was applied before the failure; the result then tells why.
    // Never throws.
    std::error_code overwriteWith(const std::string& json);
};

}  // namespace corvane::service::config::ingest
