#include "ingest/event/payload_writer.h"

#include "ingest/event/debug_entity.h"

namespace corvane {

std::string boolToString(bool value) {
    return value ? "true" : "false";
}

PayloadWriter::PayloadWriter(std::string& target, bool pretty) : writer_(makeJsonStringWriter(target, pretty)) {}

PayloadWriter& PayloadWriter::member(const std::string& key, const std::string& value) {
    if (!value.empty()) writer_->addString(key, value);
    return *this;
}

PayloadWriter& PayloadWriter::object(const std::string& key, const StringMap& members) {
    if (members.empty()) return *this;
    writer_->startObject(key);
    for (const auto& [name, value] : members) writer_->addString(name, value);
    writer_->endObject(true);
    return *this;
}

PayloadWriter& PayloadWriter::entityOru(const service::oru::Profile& profile) {
    const service::oru::ServiceAccount* account =
        profile.serviceAccounts.empty() ? nullptr : &profile.serviceAccounts.front();
    writer_->startObject("entity.oru");
    writer_->addString("accounttype", profile.account_type);
    if (!profile.preferred_languages.empty()) writer_->addString("lang", profile.preferred_languages.front());
    if (account != nullptr) {
        writer_->addString("service_code", account->serviceCode);
        writer_->addString("service_level", account->serviceLevel);
        writer_->addString("service_status", account->serviceStatus);
    }
    writer_->addString("mrkt_perm", profile.mrktPerm);
    writer_->addString("mrkt_perm_email", profile.mrktPermEmail);
    writer_->endObject(true);
    writer_->addString("event.user_guid", profile.userId);
    if (account != nullptr) {
        writer_->addString("user.service_code", account->serviceCode);
        writer_->addString("user.service_level", account->serviceLevel);
        writer_->addString("user.service_status", account->serviceStatus);
    }
    return *this;
}

PayloadWriter& PayloadWriter::entityDebug(const debug::Statistics& statistics) {
    debug::writeDebugEntity(writer_, statistics);
    return *this;
}

void PayloadWriter::write() {
    writer_->toString();
}

}  // namespace corvane
