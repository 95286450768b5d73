#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json/json_parser.h"

namespace corvane::service {

namespace oru {

// One of the user's service subscriptions.
struct ServiceAccount {
    std::string ident;
    std::string serviceCode;
    std::string serviceLevel;
    std::string serviceStatus;
};

// The user's identity profile as the identity service answers it; members it lacks stay empty.
struct Profile {
    std::string account_type;
    std::vector<std::string> preferred_languages;
    std::vector<ServiceAccount> serviceAccounts;
    std::string userId;
    std::string mrktPerm;
    std::string mrktPermEmail;
};

}  // namespace oru

// Reads one element of "serviceAccounts". Nested containers are dropped.
class ServiceAccountParser : public JsonDefaultParser {
public:
    explicit ServiceAccountParser(oru::ServiceAccount* account) : account_(account) {}

    void onString(const std::string& key, const std::string& value) override;

private:
    oru::ServiceAccount* account_;
};

namespace oru {

// Reads the top-level object of a profile answer. Only the members of Profile are read; a member of another
// JSON kind than its field is ignored, and a second array under the same name appends to the same list.
class ProfileParser : public JsonDefaultParser {
public:
    explicit ProfileParser(Profile* profile) : profile_(profile) {}

    void onString(const std::string& key, const std::string& value) override;
    std::shared_ptr<JsonParser> onArray(const std::string& key) override;

private:
    Profile* profile_;
};

}  // namespace oru
}  // namespace corvane::service
