#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/filesystem/path.h"
#include "core/queue/circular_queue_header.h"
#include "core/queue/queue_storage.h"
#include "ingest/event/part_name.h"

namespace corvane {

using StoreQueueHeader = CircularQueueHeader<std::uint64_t>;
// A part file: one record per stored event, the payload bytes as pushed.
using PartStorage = QueueStorage<std::string, std::uint32_t, StoreQueueHeader, kQueueFileMagic>;
// A store's manifest: one record per part file, its name, oldest part first.
using ManifestStorage = QueueStorage<PartName, std::uint32_t, StoreQueueHeader, kQueueFileMagic>;

// One open part file of an event store. Its file has exactly `partFileSize` bytes of data region from its
// creation on and never grows.
class PartFileQueue {
public:
    // Opens the part, or creates it at full size when it is missing or invalid. Throws FQException.
    PartFileQueue(Path path, std::uint64_t partFileSize,
                  PartStorage::OpenFailure openFailure = PartStorage::OpenFailure::logged);

    const Path& path() const { return path_; }
    // False after a truncation that could not make the file anew.
    bool hasFile() const { return storage_.has_value(); }
    // 0 while the file is closed after a truncation that could not make it anew.
    std::uint64_t recordCount() const { return storage_ ? storage_->recordCount() : 0; }

    // These pass the FQException of the part file on. A push first makes the file anew when a truncation
    // could not.
    void push(const std::string& payload);
    std::vector<std::string> peek(std::uint64_t n) const;
    void pop(std::uint64_t n);
    // Whether pushes may follow the stored records, once the write end is where they end
    // (QueueStorage::alignWriteEnd); true while the file is closed.
    bool alignWriteEnd() { return !storage_ || storage_->alignWriteEnd(); }

    // Closes and deletes the file; the part is done with. Answers false when the file could not be deleted.
    bool remove();
    // Empties the part by making its file anew under the same name, also when the old one cannot be deleted.
    // Never throws: a part whose file cannot be made anew stays closed, with no record, until a push makes it.
    void truncate();

private:
    static constexpr const char* kLogModule = "event.store";

    Path path_;
    std::uint64_t partFileSize_;
    std::optional<PartStorage> storage_;
};

}  // namespace corvane
