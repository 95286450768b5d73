#include "ingest/event/part_file_queue.h"

#include <utility>

#include "core/filesystem/filesystem.h"
#include "core/logging/log.h"
#include "core/queue/fq_error.h"

namespace corvane {

PartFileQueue::PartFileQueue(Path path, std::uint64_t partFileSize, PartStorage::OpenFailure openFailure)
    : path_(std::move(path)), partFileSize_(partFileSize) {
    storage_.emplace(path_, partFileSize_, openFailure);
}

void PartFileQueue::push(const std::string& payload) {
    // What lies at the path is the file that a truncation could not make anew.
    if (!storage_) storage_.emplace(path_, partFileSize_, PartStorage::CreateAnew{});
    storage_->push(payload);
}

std::vector<std::string> PartFileQueue::peek(std::uint64_t n) const {
    return storage_ ? storage_->peek(n) : std::vector<std::string>{};
}

void PartFileQueue::pop(std::uint64_t n) {
    if (storage_) storage_->pop(n);
}

bool PartFileQueue::remove() {
    const auto lost = static_cast<unsigned long long>(recordCount());
    if (lost == 0) {
        CORVANE_LOG(debug, "remove file loses num_events=%llu path=%s", lost, path_.toString().c_str());
    } else {
        CORVANE_LOG(warn, "remove file loses num_events=%llu path=%s", lost, path_.toString().c_str());
    }
    storage_.reset();
    return Filesystem::remove(path_);
}

void PartFileQueue::truncate() {
    CORVANE_LOG(warn, "truncate file loses num_events=%llu path=%s", static_cast<unsigned long long>(recordCount()),
                path_.toString().c_str());
    storage_.reset();
    // A file that another program holds may refuse the delete and still be written; it is emptied in place then.
    // Its old records are never read again: when even that fails, the part stays closed and counts none.
    Filesystem::remove(path_);
    try {
        storage_.emplace(path_, partFileSize_, PartStorage::CreateAnew{});
    } catch (const FQException& e) {
        CORVANE_LOG(error, "truncate file: cannot make it anew error=%s path=%s", e.what(), path_.toString().c_str());
    }
}

}  // namespace corvane
