#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/json/json_parser.h"
#include "service/config/session_config.h"

// The parser tree of the session configuration. Each node writes straight into the part of the record it was
// given; a member it does not list, or one of another JSON kind than it expects, is ignored.
namespace corvane::service::config::session {

// The top level: "reserved".
class ConfigParser : public JsonDefaultParser {
public:
    explicit ConfigParser(Config* config) : config_(config) {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;

private:
    Config* config_;
};

// "reserved": one object per group.
class ReservedParser : public JsonDefaultParser {
public:
    explicit ReservedParser(Reserved* reserved) : reserved_(reserved) {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;

private:
    Reserved* reserved_;
};

// "network": unsigned "pollInterval".
class NetworkParser : public JsonDefaultParser {
public:
    explicit NetworkParser(Network* network) : network_(network) {}
    void onUint(const std::string& key, std::uint64_t value) override;

private:
    Network* network_;
};

// "log": string "prefix", string "level" through logLevelFromString.
class LogParser : public JsonDefaultParser {
public:
    explicit LogParser(Log* log) : log_(log) {}
    void onString(const std::string& key, const std::string& value) override;

private:
    Log* log_;
};

// "error": the unsigned elements of the array "retryInterval" replace the list.
class ErrorParser : public JsonDefaultParser {
public:
    explicit ErrorParser(Error* error) : error_(error) {}
    std::shared_ptr<JsonParser> onArray(const std::string& key) override;

private:
    Error* error_;
};

// "filerotation": the three log-folder limits.
class FileRotationParser : public JsonDefaultParser {
public:
    explicit FileRotationParser(FileRotation* rotation) : rotation_(rotation) {}
    void onUint(const std::string& key, std::uint64_t value) override;

private:
    FileRotation* rotation_;
};

// An "endpoint" object: each member object is the endpoint of the environment it names, merged into the entry
// of that environment (created empty when missing). An unknown name counts as stage.
class ServiceMapParser : public JsonDefaultParser {
public:
    explicit ServiceMapParser(ServiceMap* map) : map_(map) {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;

private:
    ServiceMap* map_;
};

// "permission": object "endpoint".
class PermissionParser : public JsonDefaultParser {
public:
    explicit PermissionParser(Permission* permission) : permission_(permission) {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;

private:
    Permission* permission_;
};

// "identity": object "endpoint"; the strings of the array "accountTypeAllowList" replace the list.
class IdentityParser : public JsonDefaultParser {
public:
    explicit IdentityParser(Identity* identity) : identity_(identity) {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;
    std::shared_ptr<JsonParser> onArray(const std::string& key) override;

private:
    Identity* identity_;
};

}  // namespace corvane::service::config::session
