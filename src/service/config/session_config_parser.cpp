#include "service/config/session_config_parser.h"

#include "core/json/array_parser.h"
#include "service/config/service_parser.h"

namespace corvane::service::config::session {

std::shared_ptr<JsonParser> ConfigParser::onObject(const std::string& key) {
    if (key == "reserved") return std::make_shared<ReservedParser>(&config_->reserved);
    return JsonDefaultParser::onObject(key);
}

std::shared_ptr<JsonParser> ReservedParser::onObject(const std::string& key) {
    if (key == "network") return std::make_shared<NetworkParser>(&reserved_->network);
    if (key == "log") return std::make_shared<LogParser>(&reserved_->log);
    if (key == "error") return std::make_shared<ErrorParser>(&reserved_->error);
    if (key == "filerotation") return std::make_shared<FileRotationParser>(&reserved_->filerotation);
    if (key == "permission") return std::make_shared<PermissionParser>(&reserved_->permission);
    if (key == "identity") return std::make_shared<IdentityParser>(&reserved_->identity);
    if (key == "config") return std::make_shared<ServiceParser>(&reserved_->config);
    return JsonDefaultParser::onObject(key);
}

void NetworkParser::onUint(const std::string& key, std::uint64_t value) {
    if (key == "pollInterval") network_->pollInterval = value;
}

void LogParser::onString(const std::string& key, const std::string& value) {
    if (key == "prefix") {
        log_->prefix = value;
    } else if (key == "level") {
        log_->level = logLevelFromString(value);
    }
}

std::shared_ptr<JsonParser> ErrorParser::onArray(const std::string& key) {
    if (key != "retryInterval") return JsonDefaultParser::onArray(key);
    error_->retryInterval.clear();
    return std::make_shared<ArrayParser<std::uint64_t>>(&error_->retryInterval);
}

void FileRotationParser::onUint(const std::string& key, std::uint64_t value) {
    if (key == "logFileRotationSize") {
        rotation_->logFileRotationSize = value;
    } else if (key == "logFileRetentionPeriod") {
        rotation_->logFileRetentionPeriod = value;
    } else if (key == "logFolderSize") {
        rotation_->logFolderSize = value;
    }
}

std::shared_ptr<JsonParser> ServiceMapParser::onObject(const std::string& key) {
    return std::make_shared<ServiceParser>(&(*map_)[environmentFromString(key)]);
}

std::shared_ptr<JsonParser> PermissionParser::onObject(const std::string& key) {
    if (key == "endpoint") return std::make_shared<ServiceMapParser>(&permission_->endpoint);
    return JsonDefaultParser::onObject(key);
}

std::shared_ptr<JsonParser> IdentityParser::onObject(const std::string& key) {
    if (key == "endpoint") return std::make_shared<ServiceMapParser>(&identity_->endpoint);
    return JsonDefaultParser::onObject(key);
}

std::shared_ptr<JsonParser> IdentityParser::onArray(const std::string& key) {
    if (key != "accountTypeAllowList") return JsonDefaultParser::onArray(key);
    identity_->accountTypeAllowList.clear();
    return std::make_shared<ArrayParser<std::string>>(&identity_->accountTypeAllowList);
}

}  // namespace corvane::service::config::session
