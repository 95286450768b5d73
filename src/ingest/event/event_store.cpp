#include "ingest/event/event_store.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "core/filesystem/filesystem.h"
#include "core/logging/log.h"
#include "core/queue/fq_error.h"
#include "core/system/clock.h"
#include "core/types/error.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "event.store";

constexpr std::uint64_t kLengthSize = 4;
constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();

// How often a part that stays unopenable is logged again.
constexpr std::chrono::minutes kOpenFailureReport{1};

unsigned long long ull(std::uint64_t value) {
    return static_cast<unsigned long long>(value);
}

bool isDiskFull(const FQException& e) {
    return e.cause() == std::errc::no_space_on_device;
}

bool reportsOpenFailure(const PartList::Part& part) {
    return !part.unopenedSince || std::chrono::steady_clock::now() - *part.unopenedSince >= kOpenFailureReport;
}

}  // namespace

std::unique_ptr<Queue> EventStore::create(Path dir, DropCallback dropCallback, Config config) {
    return std::make_unique<EventStore>(std::move(dir), std::move(dropCallback), std::move(config));
}

EventStore::EventStore(Path dir, DropCallback dropCallback, Config config)
    : dir_(std::move(dir)), dropCallback_(std::move(dropCallback)), config_(std::move(config)), parts_(config_.name) {
    if (config_.partFileSize == 0) {
        throw makeError(CorvaneError::invalid_argument, "the part file size of an event store must be at least 1");
    }
    loadEventStoreIfPresent();
}

EventStore::~EventStore() {
    try {
        if (balance_ == 0) removeEventStore();
    } catch (...) {
        // Whatever stays on disk is loaded, or wiped, by the next store on this folder.
    }
}

// A folder that lists more parts than ten times folderSize / partFileSize was not filled under these limits
// and is wiped at load. The figure saturates and is at least 2, so that a folder limit below a tenth of a
// part does not wipe the queue at every start.
std::uint64_t EventStore::maxPartFiles() const {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t scaled = config_.folderSize > kMax / 10 ? kMax : config_.folderSize * 10;
    return std::max<std::uint64_t>(2, scaled / config_.partFileSize);
}

// Each listed part is opened once to learn what it holds; the oldest and the newest stay open, as the head and the
// tail. A part that cannot be opened now stays listed where it is and counts as one event until it is.
void EventStore::loadEventStoreIfPresent() {
    if (!manifestPath().exists()) return;
    openManifest();
    const std::uint64_t files = parts_.parts().size();
    CORVANE_SLOG(info, "Loading eventstore: num_files=" << files << " name=" << config_.name);
    if (files > maxPartFiles()) {
        CORVANE_LOG(warn, "too many files: num_files=%llu max_num_files=%llu", ull(files), ull(maxPartFiles()));
        parts_.close();
        Filesystem::removeAll(dir_);
        openManifest();
    }
    Part* const last = parts_.last();
    const Part* head = nullptr;
    for (Part& part : parts_.parts()) {
        if (vanished(part, last)) continue;
        if (!openPart(part)) continue;
        if (!head) {
            head = &part;
        } else if (&part != last) {
            part.close();
        }
    }
    if (last && last->file) {
        // Events pushed behind damaged records would be lost with them once the part is found unreadable; they
        // go to a new part instead, and the damaged one stays listed until it is read.
        if (last->file->alignWriteEnd()) {
            tail_ = last;
        } else {
            CORVANE_LOG(warn, "damaged records in the last part: new events go to a new part path=%s",
                        pathOf(*last).toString().c_str());
            last->close();
        }
    }
    settle();
    CORVANE_SLOG(info, "Loaded eventstore: num_events=" << balance_ << " name=" << config_.name);
}

void EventStore::openManifest() {
    if (!dir_.exists()) Filesystem::makeDirectories(dir_);
    parts_.open(manifestPath());
}

std::shared_ptr<PartFileQueue> EventStore::openPartFile(const Part& part) const {
    return std::make_shared<PartFileQueue>(
        pathOf(part), config_.partFileSize,
        reportsOpenFailure(part) ? PartStorage::OpenFailure::logged : PartStorage::OpenFailure::quiet);
}

// A part that stays unopenable is logged when it is first found, and then once a minute while it stays so.
bool EventStore::openPart(Part& part) {
    if (part.file) return true;
    try {
        part.file = openPartFile(part);
    } catch (const FQException& e) {
        if (reportsOpenFailure(part)) {
            part.unopenedSince = std::chrono::steady_clock::now();
            CORVANE_SLOG(error, "part cannot be opened now, tried again later: " << e.what() << " path="
                                                                                 << pathOf(part).toString());
        }
        return false;
    }
    const std::uint64_t found = part.file->recordCount();
    if (std::exchange(part.unopenedSince, std::nullopt)) {
        CORVANE_LOG(info, "opened part that could not be opened before: num_events=%llu path=%s", ull(found),
                    pathOf(part).toString().c_str());
    } else if (part.held && *part.held != found) {
        CORVANE_LOG(warn, "part changed while closed: expected num_events=%llu found=%llu path=%s", ull(*part.held),
                    ull(found), pathOf(part).toString().c_str());
    }
    return true;
}

// A listed part without a file is made, empty, only when it is the newest, which a crash right after listing it
// leaves so. An older one was deleted while a record of it stood further back, or by another program: it is taken
// off the list.
bool EventStore::vanished(Part& part, const Part* last) {
    if (part.deleted) return true;
    if (part.file || &part == last || pathOf(part).exists()) return false;
    if (part.events() != 0) {
        CORVANE_LOG(warn, "part changed while closed: expected num_events=%llu found=0 path=%s", ull(part.events()),
                    pathOf(part).toString().c_str());
    }
    part.deleted = true;
    return true;
}

// Answers false when the file is still there: the part stays listed, closed, for a later try.
bool EventStore::deletePart(Part& part) {
    bool deleted = false;
    if (part.file) {
        const std::shared_ptr<PartFileQueue> file = std::exchange(part.file, nullptr);
        part.held = file->recordCount();
        deleted = file->remove();
    } else {
        deleted = Filesystem::remove(pathOf(part));
    }
    // Its file is closed either way, so pushes no longer go to it.
    if (tail_ == &part) tail_ = nullptr;
    part.deleted = deleted;
    return deleted;
}

// The oldest part that holds events and can be opened, or else the newest part; none when even that cannot be
// opened. Empty parts on the way are deleted; one that cannot be deleted is passed over, as is one that cannot
// be opened now, which is tried again at the next peek.
EventStore::Part* EventStore::head() {
    Part* const last = parts_.last();
    for (Part& part : parts_.parts()) {
        if (vanished(part, last)) continue;
        if (&part != last && part.empty()) {
            deletePart(part);
            continue;
        }
        if (!openPart(part)) continue;
        if (&part != last && part.empty()) {
            deletePart(part);
            continue;
        }
        closeOthers(part);
        return &part;
    }
    return nullptr;
}

// Only the head and the tail stay open.
void EventStore::closeOthers(const Part& head) {
    for (Part& part : parts_.parts()) {
        if (&part != &head && &part != tail_) part.close();
    }
}

// Writes what changed to the manifest and takes the count of what the parts hold.
void EventStore::settle() {
    parts_.write();
    balance_ = parts_.events();
}

// Answers whether the tail was started here.
bool EventStore::ensureTailPart() {
    if (!parts_.isOpen()) {
        openManifest();
        CORVANE_SLOG(info, "Created eventstore: num_files=" << parts_.parts().size() << " name=" << config_.name);
    }
    if (tail_) return false;
    purgeEventFiles();
    // The record is committed before the part file exists, so a crash in between leaves a listed part
    // without a file, which is made empty when it is opened. A part that cannot be made takes its record
    // back, so failing attempts leave no row of names behind.
    Part& part = parts_.add(PartName::generate());
    try {
        part.file = openPartFile(part);
    } catch (const FQException&) {
        parts_.takeBackLast();
        throw;
    }
    tail_ = &part;
    return true;
}

void EventStore::releaseTail() {
    if (tail_) tail_->close();
    tail_ = nullptr;
}

void EventStore::push(const std::string& payload) {
    if (config_.partFileSize < kLengthSize || payload.size() > config_.partFileSize - kLengthSize) {
        throw makeError(CorvaneError::event_too_big, "an event of " + std::to_string(payload.size()) +
                                                         " bytes does not fit into a part of " +
                                                         std::to_string(config_.partFileSize));
    }
    std::uint64_t balance = 0;
    {
        // Only the part's writes and the count need the lock; pushes from other threads wait for it, so the
        // line is written after it is released.
        std::lock_guard lock(mutex_);
        try {
            tryPush(payload);
            settle();
        } catch (const FQException& e) {
            settle();
            CORVANE_SLOG(error, "push failed: " << e.what() << " name=" << config_.name);
            if (isDiskFull(e)) throw makeError(CorvaneError::disk_full, e.what());
            throw;
        } catch (...) {
            settle();
            throw;
        }
        balance = balance_;
    }
    CORVANE_SLOG(info, "pushed=1 balance=" << balance << " name=" << config_.name);
}

// A full tail gives way to a new part. A write that fails in a tail holding events is tried once more in a
// new part; the events already in the old one stay where they are. So is a push into a tail left without a file
// by a truncation, when the file cannot be made anew.
void EventStore::tryPush(const std::string& payload) {
    bool retriedAfterFailure = false;
    for (;;) {
        const bool started = ensureTailPart();
        PartFileQueue& tail = *tail_->file;
        const bool hadFile = tail.hasFile();
        try {
            tail.push(payload);
            return;
        } catch (const FQException& e) {
            if (e.code() == FQError::file_open_failed && !hadFile && !started) {
                CORVANE_LOG(error, "push failed: the part could not be made anew, trying a new part path=%s",
                            tail.path().toString().c_str());
                releaseTail();
                continue;
            }
            if (e.code() == FQError::file_limit_exceeded) {
                if (started) throw makeError(CorvaneError::event_too_big, "the event does not fit into a new part");
                releaseTail();
                continue;
            }
            if (e.code() == FQError::file_corrupt && !retriedAfterFailure && tail.recordCount() > 0) {
                CORVANE_LOG(error, "push failed: trying a new part, keeps num_events=%llu path=%s",
                            ull(tail.recordCount()), tail.path().toString().c_str());
                releaseTail();
                retriedAfterFailure = true;
                continue;
            }
            throw;
        }
    }
}

PeekedBatch EventStore::peek(std::size_t n) {
    std::lock_guard lock(mutex_);
    if (!parts_.isOpen()) return {};
    PeekedBatch batch;
    std::uint64_t limit = n;
    try {
        for (Part* part = head(); part != nullptr; part = head()) {
            const std::uint64_t count = std::min(part->file->recordCount(), limit);
            try {
                batch = {part->file->peek(count), {part->name.text(), part->taken, static_cast<std::size_t>(count)}};
                break;
            } catch (const FQException& e) {
                if (e.code() != FQError::file_corrupt) throw;
                // The part stays listed, empty, until the head passes it; a pop of a batch peeked from it before
                // no longer finds its records at the front.
                const std::uint64_t lost = part->file->recordCount();
                CORVANE_LOG(error, "peek failed: truncating fq with num_events=%llu batchSize=%llu", ull(lost),
                            ull(count));
                part->taken += lost;
                part->file->truncate();
                limit = count;
            }
        }
    } catch (...) {
        settle();
        throw;
    }
    settle();
    return batch;
}

void EventStore::pop(const BatchPlace& place) {
    std::lock_guard lock(mutex_);
    if (place.count == 0) return;
    Part* const part = parts_.isOpen() ? parts_.find(place.part) : nullptr;
    if (!part || part->taken != place.first || !openPart(*part) || part->file->recordCount() < place.count) {
        CORVANE_SLOG(info, "ignore pop=" << place.count << " name=" << config_.name);
        return;
    }
    part->file->pop(place.count);
    part->taken += place.count;
    // An emptied part gives way to the next one now, so that the count is right before the next peek.
    if (part->empty()) head();
    settle();
    CORVANE_SLOG(info, "popped=" << place.count << " balance=" << balance_ << " name=" << config_.name);
}

std::uint64_t EventStore::measureFolder() const {
    std::uint64_t bytes = 0;
    Filesystem::listDirectory(dir_, [&](const std::string& entry) {
        if (entry != "manifest") {
            const std::uint64_t size = (dir_ / entry).getFileSize();
            if (size != kUnknownSize) bytes += size;
        }
        return true;
    });
    return bytes;
}

// Runs only when a new part is about to start. It looks at the oldest end alone, in the manifest's order: a part
// that is neither empty nor expired stops it while the folder is within its limit. A part is judged by what the
// store knows of it, which for one that cannot be opened is its file's age and what it held when last open. A
// part that cannot be deleted is left for a later try, and its bytes count no more against the limit this time.
void EventStore::purgeEventFiles() {
    std::uint32_t micros = 0;
    const std::int64_t now = currentTimeSecondsAndMicros(micros);
    constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto ttl = static_cast<std::int64_t>(std::min(config_.retentionMs, kMaxSigned) / 1000);
    const std::uint64_t startBytes = measureFolder();
    std::uint64_t folderBytes = startBytes;

    std::uint64_t emptyFiles = 0, expiredEvents = 0, overflowEvents = 0, files = 0, events = 0;
    Part* const last = parts_.last();
    for (Part& part : parts_.parts()) {
        if (part.deleted) continue;
        if (vanished(part, last)) {
            emptyFiles += 1;
            files += 1;
            continue;
        }
        const Path path = pathOf(part);
        const std::uint64_t count = part.events();
        std::uint64_t* tally = nullptr;
        if (part.empty()) {
            tally = &emptyFiles;
        } else if (now - path.getModTime() >= ttl) {
            tally = &expiredEvents;
        } else if (folderBytes <= config_.folderSize) {
            break;
        } else {
            tally = &overflowEvents;
        }
        const std::uint64_t size = path.getFileSize();
        folderBytes -= size == kUnknownSize ? 0 : std::min(size, folderBytes);
        if (!deletePart(part)) continue;
        *tally += tally == &emptyFiles ? 1 : count;
        files += 1;
        events += count;
    }
    if (files > 0) {
        CORVANE_SLOG(warn, "dropped files=" << files << " num_events=" << events << " ttl=" << config_.retentionMs
                                            << "ms name=" << config_.name);
    }
    if (!dropCallback_) return;
    if (emptyFiles > 0) dropCallback_(config_.name, "Empty", emptyFiles, startBytes);
    if (expiredEvents > 0) dropCallback_(config_.name, "Expire", expiredEvents, startBytes);
    if (overflowEvents > 0) dropCallback_(config_.name, "Overflow", overflowEvents, startBytes);
}

void EventStore::removeEventStore() {
    if (!dir_.exists()) return;
    CORVANE_SLOG(info, "Delete eventstore: num_events=" << balance_ << " name=" << config_.name);
    tail_ = nullptr;
    parts_.close();
    balance_ = 0;
    Filesystem::removeAll(dir_);
}

void EventStore::clear() {
    std::lock_guard lock(mutex_);
    removeEventStore();
}

}  // namespace corvane
