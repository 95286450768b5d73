#include "service/clients/profile.h"

#include "core/json/array_parser.h"

namespace corvane::service {

void ServiceAccountParser::onString(const std::string& key, const std::string& value) {
    if (key == "ident") {
        account_->ident = value;
    } else if (key == "serviceCode") {
        account_->serviceCode = value;
    } else if (key == "serviceLevel") {
        account_->serviceLevel = value;
    } else if (key == "serviceStatus") {
        account_->serviceStatus = value;
    }
}

namespace oru {

void ProfileParser::onString(const std::string& key, const std::string& value) {
    if (key == "account_type") {
        profile_->account_type = value;
    } else if (key == "userId") {
        profile_->userId = value;
    } else if (key == "mrktPerm") {
        profile_->mrktPerm = value;
    } else if (key == "mrktPermEmail") {
        profile_->mrktPermEmail = value;
    }
}

std::shared_ptr<JsonParser> ProfileParser::onArray(const std::string& key) {
    if (key == "preferred_languages") {
        return std::make_shared<ArrayParser<std::string>>(&profile_->preferred_languages);
    }
    if (key == "serviceAccounts") {
        return std::make_shared<ArrayParser<ServiceAccount, ServiceAccountParser>>(&profile_->serviceAccounts);
    }
    return JsonDefaultParser::onArray(key);
}

}  // namespace oru
}  // namespace corvane::service
