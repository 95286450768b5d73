#include "ingest/event/part_list.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/filesystem/filesystem.h"
#include "core/logging/log.h"
#include "core/queue/fq_error.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "event.store";

}  // namespace

std::uint64_t PartList::Part::events() const {
    if (deleted) return 0;
    if (file) return file->recordCount();
    return held.value_or(1);
}

void PartList::Part::close() {
    if (!file) return;
    held = file->recordCount();
    file.reset();
}

void PartList::open(const Path& path) {
    path_ = path;
    parts_.clear();
    manifest_ = std::make_unique<ManifestStorage>(path_, 0);
    std::vector<std::string> records;
    try {
        records = manifest_->peek(manifest_->recordCount());
        // Names of new parts go where the listed ones end.
        manifest_->alignWriteEnd();
    } catch (const FQException& e) {
        if (e.code() != FQError::file_corrupt) throw;
        makeAnew();
        return;
    }
    std::unordered_set<std::string> seen;
    for (const std::string& record : records) {
        const std::optional<PartName> name = PartName::parse(record);
        if (!name) {
            CORVANE_LOG(warn, "skipping manifest record: no part name len=%llu name=%s",
                        static_cast<unsigned long long>(record.size()), storeName_.c_str());
            continue;
        }
        // A part listed twice, as an older version's move to the back that was cut short leaves it, keeps the
        // place that it was first listed in.
        if (seen.insert(name->text()).second) parts_.push_back(Part{*name});
    }
}

void PartList::close() {
    parts_.clear();
    manifest_.reset();
}

PartList::Part* PartList::find(std::string_view name) {
    const auto found = std::find_if(parts_.begin(), parts_.end(),
                                    [&](const Part& part) { return !part.deleted && part.name == name; });
    return found == parts_.end() ? nullptr : &*found;
}

PartList::Part* PartList::last() {
    const auto found = std::find_if(parts_.rbegin(), parts_.rend(), [](const Part& part) { return !part.deleted; });
    return found == parts_.rend() ? nullptr : &*found;
}

std::uint64_t PartList::events() const {
    std::uint64_t events = 0;
    for (const Part& part : parts_) events += part.events();
    return events;
}

PartList::Part& PartList::add(const PartName& name) {
    write();
    const StoreQueueHeader before = manifest_->header();
    manifest_->push(name);
    beforeLast_ = before;
    return parts_.emplace_back(Part{name});
}

void PartList::takeBackLast() {
    parts_.pop_back();
    try {
        if (beforeLast_) manifest_->writeHeader(*beforeLast_);
    } catch (const FQException&) {
        // Logged by the manifest; the part stays listed there without a file, and leaves at the next write.
    }
    beforeLast_.reset();
}

// Deleted parts at the oldest end leave with one step of the manifest's read end. Others leave by listing the
// remaining parts once more behind the records and then taking the old records off, so that an interruption
// leaves each remaining part listed at least once, first in its place (see open).
void PartList::write() {
    if (!manifest_) return;
    const bool matches = manifestMatches();
    const auto live = [](const Part& part) { return !part.deleted; };
    if (matches && std::all_of(parts_.begin(), parts_.end(), live)) return;
    try {
        const auto firstLive = std::find_if(parts_.begin(), parts_.end(), live);
        if (matches && std::all_of(firstLive, parts_.end(), live)) {
            manifest_->pop(static_cast<std::uint64_t>(std::distance(parts_.begin(), firstLive)));
        } else {
            const std::uint64_t old = manifest_->recordCount();
            for (const Part& part : parts_) {
                if (!part.deleted) manifest_->push(part.name);
            }
            manifest_->pop(old);
        }
        eraseDeleted();
        beforeLast_.reset();
    } catch (const FQException& e) {
        // The parts stay listed in memory as they are; an unreadable manifest is made anew at the next load.
        CORVANE_SLOG(error,
                     "manifest not written, tried again at the next change: " << e.what() << " name=" << storeName_);
    }
}

void PartList::eraseDeleted() {
    parts_.remove_if([](const Part& part) { return part.deleted; });
}

// A manifest whose records cannot be read counts as an invalid one: it is made anew, empty, and the parts it
// listed are no longer read.
void PartList::makeAnew() {
    CORVANE_LOG(error, "unreadable manifest: starting an empty one name=%s", storeName_.c_str());
    parts_.clear();
    manifest_.reset();
    Filesystem::remove(path_);
    manifest_ = std::make_unique<ManifestStorage>(path_, 0);
}

}  // namespace corvane
