#pragma once

#include <cstdint>
#include <string>

#include "core/json/json_parser.h"
#include "service/config/service.h"

namespace corvane::service::config {

// Reads one endpoint object into its record: string "urn", unsigned "ttl".
class ServiceParser : public JsonDefaultParser {
public:
    explicit ServiceParser(Service* service) : service_(service) {}

    void onString(const std::string& key, const std::string& value) override;
    void onUint(const std::string& key, std::uint64_t value) override;

private:
    Service* service_;
};

}  // namespace corvane::service::config
