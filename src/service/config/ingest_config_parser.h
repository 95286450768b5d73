#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/json/json_parser.h"
#include "service/config/ingest_config.h"

// The parser tree of the ingest configuration. Each node writes straight into the part of the record it was
// given; a member it does not list, or one of another JSON kind than it expects, is ignored.
namespace corvane::service::config::ingest {

// The top level: "setup" and "reserved".
class ConfigParser : public JsonDefaultParser {
public:
    explicit ConfigParser(Config* config) : config_(config) {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;

private:
    Config* config_;
};

// "setup": "ingest".
class SetupParser : public JsonDefaultParser {
public:
    explicit SetupParser(Setup* setup) : setup_(setup) {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;

private:
    Setup* setup_;
};

// "setup"."ingest": the six registered values; the enumerations through their from-string functions.
class IngestParser : public JsonDefaultParser {
public:
    explicit IngestParser(IngestSetup* ingest) : ingest_(ingest) {}
    void onString(const std::string& key, const std::string& value) override;

private:
    IngestSetup* ingest_;
};

// "reserved": one object per group.
class ReservedParser : public JsonDefaultParser {
public:
    explicit ReservedParser(Reserved* reserved) : reserved_(reserved) {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;

private:
    Reserved* reserved_;
};

// "validation": bool "flag", object "rules".
class ValidationParser : public JsonDefaultParser {
public:
    explicit ValidationParser(Validation* validation) : validation_(validation) {}
    void onBool(const std::string& key, bool value) override;
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;

private:
    Validation* validation_;
};

// "rules": every member object is one rule, named by its member name.
class ValidationRulesParser : public JsonDefaultParser {
public:
    using Rules = std::unordered_map<std::string, ValidationRule>;
    explicit ValidationRulesParser(Rules* rules) : rules_(rules) {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;

private:
    Rules* rules_;
};

// One rule: bool "required", strings "pattern" (compiled at once; an invalid one throws and so fails the parse)
// and "default". When the rule's object ends, the rule is added unless its name is already taken.
class ValidationRuleParser : public JsonDefaultParser {
public:
    ValidationRuleParser(ValidationRulesParser::Rules* rules, std::string name)
        : rules_(rules), name_(std::move(name)) {}
    void onBool(const std::string& key, bool value) override;
    void onString(const std::string& key, const std::string& value) override;
    void onEnd() override;

private:
    ValidationRulesParser::Rules* rules_;
    std::string name_;
    ValidationRule rule_;
};

// "security": bool "encryptionEnabled", string "encryptionPassphrase".
class SecurityParser : public JsonDefaultParser {
public:
    explicit SecurityParser(Security* security) : security_(security) {}
    void onBool(const std::string& key, bool value) override;
    void onString(const std::string& key, const std::string& value) override;

private:
    Security* security_;
};

// "event": the batching values, two switches and the appended "standardKeyPrefixes".
class EventParser : public JsonDefaultParser {
public:
    explicit EventParser(Event* event) : event_(event) {}
    void onBool(const std::string& key, bool value) override;
    void onUint(const std::string& key, std::uint64_t value) override;
    std::shared_ptr<JsonParser> onArray(const std::string& key) override;

private:
    Event* event_;
};

// "filerotation": the six queue-folder limits.
class FileRotationParser : public JsonDefaultParser {
public:
    explicit FileRotationParser(FileRotation* rotation) : rotation_(rotation) {}
    void onUint(const std::string& key, std::uint64_t value) override;

private:
    FileRotation* rotation_;
};

// "heartbeat": unsigned "interval", string "urn".
class HeartbeatParser : public JsonDefaultParser {
public:
    explicit HeartbeatParser(Heartbeat* heartbeat) : heartbeat_(heartbeat) {}
    void onUint(const std::string& key, std::uint64_t value) override;
    void onString(const std::string& key, const std::string& value) override;

private:
    Heartbeat* heartbeat_;
};

}  // namespace corvane::service::config::ingest
