/*
 * Keeps a compiled mapping behind a mutex and replaces it only as a whole. A caller of current()
 * shares ownership, so the mapping it took stays valid after a replacement.
 */
#include "ingest/lumo/mapping_provider.h"

#include <utility>

#include "core/logging/log.h"

namespace corvane {

MappingProvider::MappingProvider(std::string configGuid, Fetch fetch)
    : configGuid_(std::move(configGuid)),
      fetch_(std::move(fetch)),
      mapping_(std::make_shared<CompiledMapping>(service::ingest::Mapping{})) {
    update();
}

MappingProvider::MappingProvider(std::string configGuid, Fetch fetch, service::ingest::Mapping mapping)
    : configGuid_(std::move(configGuid)), fetch_(std::move(fetch)) {
    updateMapping(std::move(mapping));
}

void MappingProvider::update() {
    updateMapping(fetch_(configGuid_));
}

void MappingProvider::updateMapping(service::ingest::Mapping mapping) {
    CORVANE_SLOG(trace, "Update mapping for configGuid=" << configGuid_);
    // Compiled before the lock is taken, so readers don't wait for it, and an exception here
    // leaves the mapping in force untouched.
    auto compiled = std::make_shared<const CompiledMapping>(std::move(mapping));
    const std::lock_guard lock(mutex_);
    mapping_ = std::move(compiled);
}

std::shared_ptr<const CompiledMapping> MappingProvider::current() const {
    const std::lock_guard lock(mutex_);
    return mapping_;
}

}  // namespace corvane
