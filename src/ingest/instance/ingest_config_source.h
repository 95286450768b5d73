#pragma once

#include <string>

#include "service/config/ingest_config.h"

namespace corvane {

// What an ingest instance needs of the holder of the registered ingest configurations.
class IngestConfigSource {
public:
    virtual ~IngestConfigSource() = default;

    // A copy of the configuration registered for `configGuid`, or the built-in configuration when the GUID has
    // none (nothing is registered then).
    virtual service::config::ingest::Config getIngestConfig(const std::string& configGuid) = 0;
};

}  // namespace corvane
