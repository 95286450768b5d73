#include "service/config/ingest_config_parser.h"

#include <algorithm>

#include "core/json/array_parser.h"
#include "core/logging/log.h"
#include "service/config/service_parser.h"

namespace corvane::service::config::ingest {

namespace {

constexpr const char* kLogModule = "config";

}  // namespace

std::shared_ptr<JsonParser> ConfigParser::onObject(const std::string& key) {
    if (key == "setup") return std::make_shared<SetupParser>(&config_->setup);
    if (key == "reserved") return std::make_shared<ReservedParser>(&config_->reserved);
    return JsonDefaultParser::onObject(key);
}

std::shared_ptr<JsonParser> SetupParser::onObject(const std::string& key) {
    if (key == "ingest") return std::make_shared<IngestParser>(&setup_->ingest);
    return JsonDefaultParser::onObject(key);
}

void IngestParser::onString(const std::string& key, const std::string& value) {
    if (key == "project") {
        ingest_->project = value;
    } else if (key == "apiKey") {
        ingest_->apiKey = value;
    } else if (key == "environment") {
        ingest_->environment = environmentFromString(value);
    } else if (key == "sourceType") {
        ingest_->sourceType = sourceTypeFromString(value);
    } else if (key == "sourceCategory") {
        ingest_->sourceCategory = sourceCategoryFromString(value);
    } else if (key == "consent") {
        ingest_->consent = consentFromString(value);
    }
}

std::shared_ptr<JsonParser> ReservedParser::onObject(const std::string& key) {
    if (key == "validation") return std::make_shared<ValidationParser>(&reserved_->validation);
    if (key == "security") return std::make_shared<SecurityParser>(&reserved_->security);
    if (key == "event") return std::make_shared<EventParser>(&reserved_->event);
    if (key == "filerotation") return std::make_shared<FileRotationParser>(&reserved_->filerotation);
    if (key == "heartbeat") return std::make_shared<HeartbeatParser>(&reserved_->heartbeat);
    if (key == "config") return std::make_shared<ServiceParser>(&reserved_->config);
    return JsonDefaultParser::onObject(key);
}

void ValidationParser::onBool(const std::string& key, bool value) {
    if (key == "flag") validation_->flag = value;
}

std::shared_ptr<JsonParser> ValidationParser::onObject(const std::string& key) {
    if (key == "rules") return std::make_shared<ValidationRulesParser>(&validation_->rules);
    return JsonDefaultParser::onObject(key);
}

std::shared_ptr<JsonParser> ValidationRulesParser::onObject(const std::string& key) {
    return std::make_shared<ValidationRuleParser>(rules_, key);
}

void ValidationRuleParser::onBool(const std::string& key, bool value) {
    if (key == "required") rule_.required = value;
}

void ValidationRuleParser::onString(const std::string& key, const std::string& value) {
    if (key == "pattern") {
        rule_.pattern = boost::regex(value);
    } else if (key == "default") {
        rule_.defaultValue = value;
    }
}

void ValidationRuleParser::onEnd() {
    // A name already present keeps its rule, a built-in one included: rules are only ever added.
    rules_->try_emplace(name_, std::move(rule_));
}

void SecurityParser::onBool(const std::string& key, bool value) {
    if (key == "encryptionEnabled") security_->encryptionEnabled = value;
}

void SecurityParser::onString(const std::string& key, const std::string& value) {
    if (key == "encryptionPassphrase") security_->encryptionPassphrase = value;
}

void EventParser::onBool(const std::string& key, bool value) {
    if (key == "orphanInstanceEnabled") {
        event_->orphanInstanceEnabled = value;
    } else if (key == "flushOnStopEnabled") {
        event_->flushOnStopEnabled = value;
    }
}

void EventParser::onUint(const std::string& key, std::uint64_t value) {
    if (key == "batchSize") {
        // A batch of no events would be posted again and again without ever emptying the queue.
        event_->batchSize = std::max<std::uint64_t>(value, 1);
    } else if (key == "batchInterval") {
        event_->batchInterval = value;
    } else if (key == "pauseInterval") {
        event_->pauseInterval = value;
    }
}

std::shared_ptr<JsonParser> EventParser::onArray(const std::string& key) {
    if (key == "standardKeyPrefixes") {
        return std::make_shared<ArrayParser<std::string>>(&event_->standardKeyPrefixes);
    }
    return JsonDefaultParser::onArray(key);
}

void FileRotationParser::onUint(const std::string& key, std::uint64_t value) {
    static constexpr struct {
        const char* name;
        std::uint64_t FileRotation::*field;
        bool positive;  // a part file must have room for data
    } kFields[] = {
        {"eventFileRotationSize", &FileRotation::eventFileRotationSize, true},
        {"invalidEventFileRotationSize", &FileRotation::invalidEventFileRotationSize, true},
        {"eventFileRetentionPeriod", &FileRotation::eventFileRetentionPeriod, false},
        {"invalidEventFileRetentionPeriod", &FileRotation::invalidEventFileRetentionPeriod, false},
        {"eventFolderSize", &FileRotation::eventFolderSize, false},
        {"invalidEventFolderSize", &FileRotation::invalidEventFolderSize, false},
    };
    for (const auto& [name, field, positive] : kFields) {
        if (key != name) continue;
        if (positive && value == 0) {
            CORVANE_SLOG(warn, "ignored " << key << "=0, keeping " << rotation_->*field);
        } else {
            rotation_->*field = value;
        }
        return;
    }
}

void HeartbeatParser::onUint(const std::string& key, std::uint64_t value) {
    if (key == "interval") heartbeat_->interval = value;
}

void HeartbeatParser::onString(const std::string& key, const std::string& value) {
    if (key == "urn") heartbeat_->urn = value;
}

}  // namespace corvane::service::config::ingest
