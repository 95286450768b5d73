#include "service/config/service_hosts.h"

#include "service/config/built_in_values.h"

namespace corvane::service::config {

std::string ingestServiceHost(Environment environment) {
    return environment == Environment::stage ? built_in::kIngestHostStage : built_in::kIngestHostProd;
}

}  // namespace corvane::service::config
