#include "service/config/service_parser.h"

namespace corvane::service::config {

void ServiceParser::onString(const std::string& key, const std::string& value) {
    if (key == "urn") service_->urn = value;
}

void ServiceParser::onUint(const std::string& key, std::uint64_t value) {
    if (key == "ttl") service_->ttl = value;
}

}  // namespace corvane::service::config
