#include "ingest/event/event_store.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_set>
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

}  // namespace

std::unique_ptr<Queue> EventStore::create(Path dir, DropCallback dropCallback, Config config) {
    return std::make_unique<EventStore>(std::move(dir), std::move(dropCallback), std::move(config));
}

EventStore::EventStore(Path dir, DropCallback dropCallback, Config config)
    : dir_(std::move(dir)), dropCallback_(std::move(dropCallback)), config_(std::move(config)) {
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

void EventStore::loadEventStoreIfPresent() {
    if (!openManifest(false)) return;
    CORVANE_SLOG(info, "Loading eventstore: num_files=" << manifest_->recordCount() << " name=" << config_.name);

    std::vector<std::string> records;
    try {
        records = manifest_->peek(manifest_->recordCount());
    } catch (const FQException& e) {
        if (e.code() != FQError::file_corrupt) throw;
        resetManifest();
    }
    // A part listed twice is one part.
    if (truncateIfTooManyFiles(std::unordered_set<std::string>(records.begin(), records.end()).size())) {
        records.clear();
    }
    try {
        // Names of new parts go where the listed ones end. When that cannot be committed now, the manifest stays
        // as it is.
        manifest_->alignWriteEnd();
    } catch (const FQException& e) {
        if (e.code() != FQError::file_corrupt) throw;
        resetManifest();
        records.clear();
    }
    // Records that name no part are taken off the front, so that the head is always the part of the first
    // record; further back they are passed over here and taken off when they reach the front. A part that
    // cannot be opened now stays listed where it is, and the head is found when it is first needed.
    bool atFront = true;
    std::unordered_set<std::string> seen;
    for (const std::string& record : records) {
        const std::optional<PartName> name = PartName::parse(record);
        if (name && !seen.insert(name->text()).second) {
            // Left by a pass-over that was cut short: taken off once the first record goes.
            listedAgain_.insert((dir_ / name->text()).toString());
            continue;
        }
        if (!name) {
            CORVANE_LOG(warn, "skipping manifest record: no part name len=%llu name=%s", ull(record.size()),
                        config_.name.c_str());
            if (atFront) dropManifestFront();
            continue;
        }
        const bool front = std::exchange(atFront, false);
        PartPtr part;
        try {
            part = openPartFile(*name);
        } catch (const FQException& e) {
            awaitOpening(dir_ / name->text(), e);
            continue;
        }
        releaseTail();
        tail_ = std::move(part);
        balance_ += tail_->recordCount();
        if (front) head_ = tail_;
    }
    // Events pushed behind damaged records would be lost with them once the part is found unreadable; they go
    // to a new part instead, and the damaged one stays listed until it is read.
    if (tail_ && !tail_->alignWriteEnd()) {
        CORVANE_LOG(warn, "damaged records in the last part: new events go to a new part path=%s",
                    tail_->path().toString().c_str());
        releaseTail();
    }
    CORVANE_SLOG(info, "Loaded eventstore: num_events=" << balance_ << " name=" << config_.name);
}

bool EventStore::openManifest(bool create) {
    if (manifest_) return true;
    const Path path = manifestPath();
    if (!create && !path.exists()) return false;
    if (!dir_.exists()) Filesystem::makeDirectories(dir_);
    manifest_ = std::make_unique<ManifestStorage>(path, 0);
    if (create) {
        CORVANE_SLOG(info, "Created eventstore: num_files=" << manifest_->recordCount() << " name=" << config_.name);
    }
    return true;
}

bool EventStore::truncateIfTooManyFiles(std::uint64_t files) {
    const std::uint64_t max = maxPartFiles();
    if (files <= max) return false;
    CORVANE_LOG(warn, "too many files: num_files=%llu max_num_files=%llu", ull(files), ull(max));
    manifest_.reset();
    Filesystem::removeAll(dir_);
    Filesystem::makeDirectories(dir_);
    manifest_ = std::make_unique<ManifestStorage>(manifestPath(), 0);
    return true;
}

// A manifest whose records cannot be read counts as an invalid one: it is made anew, empty, and the parts
// it listed are no longer read.
void EventStore::resetManifest() {
    CORVANE_LOG(error, "unreadable manifest: starting an empty one, loses num_events=%llu name=%s", ull(balance_),
                config_.name.c_str());
    tail_.reset();
    head_.reset();
    closedCounts_.clear();
    unopened_.clear();
    deletedListed_.clear();
    listedAgain_.clear();
    manifest_.reset();
    if (balance_ != 0) purgedSincePeek_ = true;
    balance_ = 0;
    Filesystem::remove(manifestPath());
    manifest_ = std::make_unique<ManifestStorage>(manifestPath(), 0);
}

void EventStore::dropManifestFront() {
    manifest_->pop(1);
}

// Takes off the first record, whose part is gone; a second record of it further back goes when it is reached.
void EventStore::dropFrontPart(const Path& path) {
    dropManifestFront();
    if (listedAgain_.erase(path.toString()) != 0) deletedListed_.insert(path.toString());
}

EventStore::PartPtr EventStore::openPartFile(const PartName& name) const {
    const Path path = dir_ / name.text();
    return std::make_shared<PartFileQueue>(
        path, config_.partFileSize,
        reportsOpenFailure(path.toString()) ? PartStorage::OpenFailure::logged : PartStorage::OpenFailure::quiet);
}

// A part that stays unopenable is logged when it is first found, and then once a minute while it stays so.
bool EventStore::reportsOpenFailure(const std::string& path) const {
    const auto found = unopened_.find(path);
    return found == unopened_.end() || std::chrono::steady_clock::now() - found->second >= kOpenFailureReport;
}

// Its events are not known until it is opened; it counts as one until then, so that neither this store nor its
// owner takes the folder for empty. A part that was open before keeps the count it had.
void EventStore::awaitOpening(const Path& path, const FQException& failure) {
    const std::string key = path.toString();
    const bool report = reportsOpenFailure(key);
    const auto [entry, inserted] = unopened_.try_emplace(key);
    if (report) {
        entry->second = std::chrono::steady_clock::now();
        CORVANE_SLOG(error, "part cannot be opened now, tried again later: " << failure.what() << " path=" << key);
    }
    if (inserted && closedCounts_.try_emplace(key, 1).second) balance_ += 1;
}

// Makes the head the part of the first manifest record, taking off the front the records that name no part or
// name a part deleted while it was listed further back. Answers the name of a first part that cannot be opened
// now; the head is none then.
std::optional<PartName> EventStore::openFront() {
    head_.reset();
    while (manifest_ && manifest_->recordCount() > 0) {
        std::optional<PartName> name;
        try {
            name = PartName::parse(manifest_->peek(1).front());
        } catch (const FQException& e) {
            if (e.code() != FQError::file_corrupt) throw;
            resetManifest();
            return std::nullopt;
        }
        if (!name) {
            CORVANE_LOG(warn, "skipping manifest record: no part name name=%s", config_.name.c_str());
            dropManifestFront();
            continue;
        }
        const Path path = dir_ / name->text();
        if (deletedListed_.contains(path.toString())) {
            dropManifestFront();
            continue;
        }
        if (tail_ && tail_->path() == path) {
            head_ = tail_;
            return std::nullopt;
        }
        try {
            head_ = openPartFile(*name);
        } catch (const FQException& e) {
            awaitOpening(path, e);
            return name;
        }
        accountOpened(*head_);
        return std::nullopt;
    }
    return std::nullopt;
}

// A part that cannot be opened goes behind the others, still listed and counted, and is tried again when it
// comes to the front once more; each listed part is tried once here at most.
void EventStore::openHead() {
    for (std::uint64_t tries = manifest_ ? manifest_->recordCount() : 0; tries > 0; --tries) {
        const std::optional<PartName> unopened = openFront();
        if (!unopened || !passOverFront(*unopened)) return;
    }
}

// Lists the first record again at the end before it is taken off the front, so that an interruption leaves the
// part listed twice (the second is skipped at load) and never not at all. A part listed twice already is only
// taken off the front.
bool EventStore::passOverFront(const PartName& name) {
    if (manifest_->recordCount() < 2) return false;
    const std::string path = (dir_ / name.text()).toString();
    try {
        if (!listedAgain_.contains(path)) {
            manifest_->push(name);
            listedAgain_.insert(path);
        }
        manifest_->pop(1);
    } catch (const FQException&) {
        // Logged by the manifest; the part stays in front and the head stays unknown until the next try.
        return false;
    }
    listedAgain_.erase(path);
    return true;
}

// A part that changed while it was closed (deleted, damaged and made anew) corrects the balance now.
void EventStore::accountOpened(const PartFileQueue& part) {
    std::uint64_t expected = 0;
    if (auto closed = closedCounts_.find(part.path().toString()); closed != closedCounts_.end()) {
        expected = closed->second;
        closedCounts_.erase(closed);
    }
    const std::uint64_t found = part.recordCount();
    if (unopened_.erase(part.path().toString()) != 0) {
        CORVANE_LOG(info, "opened part that could not be opened before: num_events=%llu path=%s", ull(found),
                    part.path().toString().c_str());
    } else if (found == expected) {
        return;
    } else {
        CORVANE_LOG(warn, "part changed while closed: expected num_events=%llu found=%llu path=%s", ull(expected),
                    ull(found), part.path().toString().c_str());
    }
    balance_ = balance_ - std::min<std::uint64_t>(expected, balance_) + found;
}

// Passes empty parts at the front while later ones hold events, never past the last listed part. An empty tail
// is passed too when a part that could not be opened is listed behind it; the next push starts a new one.
void EventStore::advanceHead() {
    while (head_ && head_->recordCount() == 0 && balance_ != 0 && manifest_->recordCount() > 1) {
        if (head_ == tail_) releaseTail();
        head_->remove();
        const Path path = head_->path();
        head_.reset();
        dropFrontPart(path);
        openHead();
    }
}

void EventStore::releaseTail() {
    if (tail_ && tail_ != head_) closedCounts_[tail_->path().toString()] = tail_->recordCount();
    tail_.reset();
}

// Answers whether the tail was started here.
bool EventStore::ensureTailPart() {
    openManifest(true);
    if (tail_) return false;
    purgeEventFiles();
    const PartName name = PartName::generate();
    // The record is committed before the part file exists, so a crash in between leaves a listed part
    // without a file, which is made empty when it is opened. A part that cannot be made takes its record
    // back, so failing attempts leave no row of names behind.
    const StoreQueueHeader listed = manifest_->header();
    manifest_->push(name);
    try {
        tail_ = openPartFile(name);
    } catch (const FQException&) {
        try {
            manifest_->writeHeader(listed);
        } catch (const FQException&) {
            // Logged by the manifest; the part is listed without a file and made empty when opened.
        }
        throw;
    }
    // A first part that cannot be opened stays where it is, so that the next purge finds it first.
    if (!head_) openFront();
    return true;
}

void EventStore::push(const std::string& payload) {
    if (config_.partFileSize < kLengthSize || payload.size() > config_.partFileSize - kLengthSize) {
        throw makeError(CorvaneError::event_too_big, "an event of " + std::to_string(payload.size()) +
                                                         " bytes does not fit into a part of " +
                                                         std::to_string(config_.partFileSize));
    }
    std::uint64_t balance = 0;
    {
        // Only the part's writes and the balance need the lock; pushes from other threads wait for it, so the
        // line is written after it is released.
        std::lock_guard lock(mutex_);
        try {
            tryPush(payload);
        } catch (const FQException& e) {
            CORVANE_SLOG(error, "push failed: " << e.what() << " name=" << config_.name);
            if (isDiskFull(e)) throw makeError(CorvaneError::disk_full, e.what());
            throw;
        }
        balance = ++balance_;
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
        const bool hadFile = tail_->hasFile();
        try {
            tail_->push(payload);
            return;
        } catch (const FQException& e) {
            if (e.code() == FQError::file_open_failed && !hadFile && !started) {
                CORVANE_LOG(error, "push failed: the part could not be made anew, trying a new part path=%s",
                            tail_->path().toString().c_str());
                releaseTail();
                continue;
            }
            if (e.code() == FQError::file_limit_exceeded) {
                if (started) throw makeError(CorvaneError::event_too_big, "the event does not fit into a new part");
                releaseTail();
                continue;
            }
            if (e.code() == FQError::file_corrupt && !retriedAfterFailure && tail_->recordCount() > 0) {
                CORVANE_LOG(error, "push failed: trying a new part, keeps num_events=%llu path=%s",
                            ull(tail_->recordCount()), tail_->path().toString().c_str());
                releaseTail();
                retriedAfterFailure = true;
                continue;
            }
            throw;
        }
    }
}

std::vector<std::string> EventStore::peek(std::size_t n) {
    std::lock_guard lock(mutex_);
    purgedSincePeek_ = false;
    if (!manifest_) return {};
    if (!head_) openHead();
    advanceHead();
    std::uint64_t limit = n;
    for (;;) {
        if (!head_) return {};
        const std::uint64_t count = std::min(head_->recordCount(), limit);
        try {
            std::vector<std::string> events = head_->peek(count);
            purgedSincePeek_ = false;
            return events;
        } catch (const FQException& e) {
            if (e.code() != FQError::file_corrupt) throw;
            const std::uint64_t lost = head_->recordCount();
            // The part stays listed, empty; a pop still pending from before no longer matches it.
            purgedSincePeek_ = true;
            balance_ -= std::min<std::uint64_t>(lost, balance_);
            CORVANE_LOG(error, "peek failed: truncating fq with num_events=%llu batchSize=%llu", ull(lost), ull(count));
            head_->truncate();
            advanceHead();
            limit = count;
        }
    }
}

void EventStore::pop(std::size_t n) {
    std::lock_guard lock(mutex_);
    if (purgedSincePeek_ || (head_ && n > head_->recordCount())) {
        CORVANE_SLOG(info, "ignore pop=" << n << " name=" << config_.name);
        return;
    }
    if (!head_) return;
    head_->pop(n);
    balance_ -= n;
    advanceHead();
    CORVANE_SLOG(info, "popped=" << n << " balance=" << balance_ << " name=" << config_.name);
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

// The oldest of the parts that could not be opened and stand behind the first record, `front`, when its file was
// last written no later than the front's, or none. The parts in front of one passed over were listed after it, so
// a tie goes to the part behind.
std::optional<Path> EventStore::olderUnopened(const Path& front, std::int64_t than) const {
    std::optional<Path> oldest;
    for (const auto& [text, reported] : unopened_) {
        const Path path(text);
        if (path == front) continue;
        if (const std::int64_t written = path.getModTime(); written < than || (!oldest && written == than)) {
            oldest = path;
            than = written;
        }
    }
    return oldest;
}

// Runs only when a new part is about to start. It looks at the oldest end alone: a part that is neither
// empty nor expired stops it while the folder is within its limit. A part that cannot be opened is judged by its
// file, which can be deleted unopened: never empty, as old as its last write, as big as the file, and holding
// what the store counts for it. One passed over to the back of the list is still taken by its age.
void EventStore::purgeEventFiles() {
    std::uint32_t micros = 0;
    const std::int64_t now = currentTimeSecondsAndMicros(micros);
    constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto ttl = static_cast<std::int64_t>(std::min(config_.retentionMs, kMaxSigned) / 1000);
    const std::uint64_t startBytes = measureFolder();
    std::uint64_t folderBytes = startBytes;

    std::uint64_t emptyFiles = 0, expiredEvents = 0, overflowEvents = 0, files = 0, events = 0;
    const auto report = [&] {
        if (files > 0) {
            purgedSincePeek_ = true;
            CORVANE_SLOG(warn, "dropped files=" << files << " num_events=" << events << " ttl=" << config_.retentionMs
                                                << "ms name=" << config_.name);
        }
        if (!dropCallback_) return;
        if (emptyFiles > 0) dropCallback_(config_.name, "Empty", emptyFiles, startBytes);
        if (expiredEvents > 0) dropCallback_(config_.name, "Expire", expiredEvents, startBytes);
        if (overflowEvents > 0) dropCallback_(config_.name, "Overflow", overflowEvents, startBytes);
    };

    try {
        while (manifest_->recordCount() > 0) {
            std::optional<PartName> front;
            if (!head_) front = openFront();
            if (!head_ && !front) break;
            const Path frontPath = head_ ? head_->path() : dir_ / front->text();
            const std::int64_t frontWritten = frontPath.getModTime();
            const std::optional<Path> behind = olderUnopened(frontPath, frontWritten);
            const Path path = behind ? *behind : frontPath;
            const bool opened = head_ && !behind;
            const std::int64_t age = now - (behind ? path.getModTime() : frontWritten);
            const std::uint64_t count = opened ? head_->recordCount() : closedCounts_.at(path.toString());
            if (count == 0 && opened) {
                emptyFiles += 1;
            } else if (age >= ttl) {
                expiredEvents += count;
            } else if (folderBytes <= config_.folderSize) {
                break;
            } else {
                overflowEvents += count;
            }
            const std::uint64_t size = path.getFileSize();
            if (opened) {
                head_->remove();
                head_.reset();
            } else if (!Filesystem::remove(path)) {
                // Tried again at the next purge; the newer parts are not dropped for it meanwhile.
                break;
            } else {
                unopened_.erase(path.toString());
                closedCounts_.erase(path.toString());
            }
            if (behind) {
                deletedListed_.insert(path.toString());
            } else {
                dropFrontPart(path);
            }
            files += 1;
            events += count;
            folderBytes -= size == kUnknownSize ? 0 : std::min(size, folderBytes);
            balance_ -= std::min(count, balance_.load());
        }
    } catch (...) {
        report();
        throw;
    }
    report();
}

void EventStore::removeEventStore() {
    if (!dir_.exists()) return;
    CORVANE_SLOG(info, "Delete eventstore: num_events=" << balance_ << " name=" << config_.name);
    tail_.reset();
    head_.reset();
    manifest_.reset();
    closedCounts_.clear();
    unopened_.clear();
    deletedListed_.clear();
    listedAgain_.clear();
    if (balance_ != 0) purgedSincePeek_ = true;
    balance_ = 0;
    Filesystem::removeAll(dir_);
}

void EventStore::clear() {
    std::lock_guard lock(mutex_);
    removeEventStore();
}

}  // namespace corvane
