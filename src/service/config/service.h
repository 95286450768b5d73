#pragma once

#include <cstdint>
#include <string>

namespace corvane::service::config {

// A service endpoint of either configuration: its urn (a host name, or a URL prefix when it holds "://") and a
// period in milliseconds.
struct Service {
    std::string urn;
    std::uint64_t ttl = 0;

    bool operator==(const Service&) const = default;
};

}  // namespace corvane::service::config
