#pragma once

#include <string>

#include "core/types/enums.h"

namespace corvane::service::config {

// The built-in host of the ingest service: that of stage for Environment::stage, that of prod for any other value.
std::string ingestServiceHost(Environment environment);

}  // namespace corvane::service::config
