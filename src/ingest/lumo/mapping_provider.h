#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ingest/lumo/compiled_mapping.h"
#include "ingest/lumo/mapping.h"

namespace corvane {

// Holds the mapping of one configuration. It fetches the mapping once, at construction; conversions take the
// current mapping under the lock and apply it outside.
class MappingProvider {
public:
    using Fetch = std::function<service::ingest::Mapping(std::string configGuid)>;

    // Throws what `fetch` throws.
    MappingProvider(std::string configGuid, Fetch fetch);
    // Starts with `mapping`, fetched already.
    MappingProvider(std::string configGuid, Fetch fetch, service::ingest::Mapping mapping);

    // Fetches anew and installs the result.
    void update();
    // Compiles `mapping` and makes it the current one.
    void updateMapping(service::ingest::Mapping mapping);
    std::shared_ptr<const CompiledMapping> current() const;

private:
    static constexpr const char* kLogModule = "mappingprovider";

    const std::string configGuid_;
    const Fetch fetch_;
    mutable std::mutex mutex_;
    std::shared_ptr<const CompiledMapping> mapping_;
};

}  // namespace corvane
