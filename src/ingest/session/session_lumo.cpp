#include <future>
#include <system_error>
#include <utility>

#include "core/filesystem/path.h"
#include "core/types/error.h"
#include "ingest/lumo/mapping_file.h"
#include "ingest/session/session.h"

namespace corvane {

const EventTransformer& Session::transformerFor(const std::string& configGuid) {
    std::promise<std::error_code> building;
    std::shared_future<std::error_code> awaited;
    {
        std::lock_guard lock(stateMutex_);
        if (const auto found = transformers_.find(configGuid); found != transformers_.end()) return found->second;
        const auto [pending, first] = transformersBuilding_.try_emplace(configGuid);
        if (first) {
            pending->second = building.get_future().share();
        } else {
            awaited = pending->second;
        }
    }
    if (awaited.valid()) {
        // Another first conversion reads and compiles this mapping: its transformer, or its failure, is this
        // conversion's too, and the mapping is compiled once however many threads ask for it at once.
        // Each of them throws an exception of its own: none is shared between threads.
        if (const std::error_code failed = awaited.get()) {
            throw std::system_error(failed, "the mapping's first read failed");
        }
        std::lock_guard lock(stateMutex_);
        return transformers_.at(configGuid);
    }
    // Reading and compiling a large mapping take a while, in which the other exports go on, and so do the first
    // conversions of other configurations. A mapping file is replaced whole by one rename, so it is read as it was
    // before a write or after it. When the read fails nothing is kept, and the next conversion reads it again.
    try {
        EventTransformer built(configGuid, EventTransformer::fetchMapping(configGuid));
        std::lock_guard lock(stateMutex_);
        const EventTransformer& kept = transformers_.try_emplace(configGuid, std::move(built)).first->second;
        transformersBuilding_.erase(configGuid);
        building.set_value({});
        return kept;
    } catch (const std::system_error& e) {
        failBuilding(configGuid, building, e.code());
        throw;
    } catch (...) {
        failBuilding(configGuid, building, make_error_code(CorvaneError::unknown));
        throw;
    }
}

void Session::failBuilding(const std::string& configGuid, std::promise<std::error_code>& building,
                           std::error_code failed) {
    {
        std::lock_guard lock(stateMutex_);
        transformersBuilding_.erase(configGuid);
    }
    building.set_value(failed);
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
