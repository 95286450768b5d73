#include <utility>

#include "core/filesystem/path.h"
#include "ingest/lumo/mapping_file.h"
#include "ingest/session/session.h"

namespace corvane {

const EventTransformer& Session::transformerFor(const std::string& configGuid) {
    service::ingest::Mapping mapping;
    {
        std::lock_guard lock(stateMutex_);
        if (const auto found = transformers_.find(configGuid); found != transformers_.end()) return found->second;
        // Read under the mutex, under which setLumoMapping writes. When that fails nothing is kept, and the next
        // conversion reads it again.
        mapping = EventTransformer::fetchMapping(configGuid);
    }
    // Compiling a large mapping's patterns takes a while, in which the other exports go on.
    EventTransformer built(configGuid, std::move(mapping));
    std::lock_guard lock(stateMutex_);
    // Of two first conversions at once, the transformer kept first serves both and every later one.
    return transformers_.try_emplace(configGuid, std::move(built)).first->second;
}

void Session::setLumoMapping(const std::string& configGuid, const std::string& csv) {
    std::lock_guard lock(stateMutex_);
    writeMappingFile(configGuid, csv);
}

std::string Session::lumoToIngestSDM(const std::string& configGuid, std::string input, bool* matched) {
    const EventTransformer& transformer = transformerFor(configGuid);
    std::string result = std::move(input);
    transformer.transform(result, matched);
    return result;
}

void Session::lumoBatchToIngestSDM(const std::string& configGuid, const std::string& inCsvPath,
                                   const std::string& outCsvPath) {
    const EventTransformer& transformer = transformerFor(configGuid);
    transformer.transformBatch(Path(inCsvPath), Path(outCsvPath));
}

}  // namespace corvane
