#include <utility>

#include "core/filesystem/path.h"
#include "ingest/lumo/mapping_file.h"
#include "ingest/session/session.h"

namespace corvane {

const EventTransformer& Session::transformerFor(const std::string& configGuid) {
    {
        std::lock_guard lock(stateMutex_);
        if (const auto found = transformers_.find(configGuid); found != transformers_.end()) return found->second;
    }
    // Reading and compiling a large mapping take a while, in which the other exports go on. A mapping file is
    // replaced whole by one rename, so it is read as it was before a write or after it. When the read fails
    // nothing is kept, and the next conversion reads it again.
    EventTransformer built(configGuid, EventTransformer::fetchMapping(configGuid));
    std::lock_guard lock(stateMutex_);
    // Of two first conversions at once, the transformer kept first serves both and every later one.
    return transformers_.try_emplace(configGuid, std::move(built)).first->second;
}

void Session::setLumoMapping(const std::string& configGuid, const std::string& csv) {
    // Each write goes through a file of its own and shows itself by one rename; it needs none of the Session's
    // locks, and a slow disk holds up no other export.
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
