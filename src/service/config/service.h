#pragma once

#include <cstdint>
#include <string>

#include "core/json/json_parser.h"

namespace corvane::service::config {

// A service endpoint of either configuration: its urn (a host name, or a URL prefix when it holds "://") and a
// period in milliseconds.
struct Service {
    std::string urn;
    std::uint64_t ttl = 0;

    bool operator==(const Service&) const = default;
};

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
