#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/filesystem/path.h"
#include "core/queue/fq_error.h"
#include "core/utils/spinning_mutex.h"
#include "ingest/event/part_file_queue.h"
#include "ingest/event/queue.h"

namespace corvane {

// The persistent queue of one pipeline, in a folder of its own: a "manifest" that lists the part files,
// oldest first, and the part files, each named by GUID text and allocated at full size when created.
// Pushes go to the newest part (the tail); peeks and pops read the oldest (the head). When the tail is
// full, a new part is started, and before that the oldest parts are dropped while they are empty, older
// than the retention period or beyond the folder's size limit; each kind of drop is reported once.
//
// push, peek, pop and clear are serialised by one lock, which is held across the drop callback; a push holds it
// only for its files and the count, not for its log line. size reads an atomic count and may be called from any
// thread. Construction and destruction take no lock.
class EventStore final : public Queue {
public:
    struct Config {
        // Shown in log lines and handed to the drop callback.
        std::string name;
        // Data bytes of each part file; at least 1. The file is 144 bytes larger.
        std::uint64_t partFileSize = 0;
        // Bytes that the folder's files other than the manifest may take.
        std::uint64_t folderSize = 0;
        // Values beyond the signed 64-bit range count as the largest one.
        std::uint64_t retentionMs = 0;
    };

    // (store name, reason "Empty", "Expire" or "Overflow", count, folder bytes measured when the purge
    // began). The count is of files for "Empty" and of events otherwise. Called with the store's lock
    // held: it must not call back into the store.
    using DropCallback = std::function<void(const std::string& name, const std::string& reason, std::uint64_t count,
                                            std::uint64_t folderBytes)>;

    static std::unique_ptr<Queue> create(Path dir, DropCallback dropCallback, Config config);

    // Loads the store in `dir` when the folder holds a manifest; creates nothing otherwise. Throws
    // std::system_error (invalid_argument) for a part file size of 0, and FQException when the manifest
    // can be neither opened nor created.
    EventStore(Path dir, DropCallback dropCallback, Config config);
    // Deletes the folder when the store holds no event; otherwise leaves everything for a later process.
    ~EventStore() override;

    // The event is in its part file when this returns. Throws std::system_error with
    // CorvaneError::event_too_big when no empty part could hold it, with CorvaneError::disk_full when the
    // disk ran out of space, and FQException for other failures of the files. A push that throws stores
    // nothing and keeps every event stored before.
    void push(const std::string& payload) override;
    // Removes the first `n` events, those of the last peek. Ignored when events vanished since that peek
    // (a purge, a clear or a damaged part), or when the oldest part holds fewer than `n`.
    void pop(std::size_t n) override;
    // Up to `n` events from the oldest part, oldest first.
    std::vector<std::string> peek(std::size_t n) override;
    // A listed part that could not be opened yet counts as one event until it is.
    std::size_t size() const override { return static_cast<std::size_t>(balance_.load()); }
    // Deletes the folder and everything in it; the next push starts anew.
    void clear() override;

private:
    using PartPtr = std::shared_ptr<PartFileQueue>;

    Path manifestPath() const { return dir_ / "manifest"; }
    std::uint64_t maxPartFiles() const;

    void loadEventStoreIfPresent();
    bool openManifest(bool create);
    bool truncateIfTooManyFiles(std::uint64_t files);
    void resetManifest();
    void dropManifestFront();
    void dropFrontPart(const Path& path);
    PartPtr openPartFile(const PartName& name) const;
    bool reportsOpenFailure(const std::string& path) const;
    void awaitOpening(const Path& path, const FQException& failure);

    std::optional<PartName> openFront();
    void openHead();
    std::optional<Path> olderUnopened(const Path& front, std::int64_t than) const;
    bool passOverFront(const PartName& name);
    void advanceHead();
    void releaseTail();
    void accountOpened(const PartFileQueue& part);
    bool ensureTailPart();
    void tryPush(const std::string& payload);
    void purgeEventFiles();
    std::uint64_t measureFolder() const;
    void removeEventStore();

    const Path dir_;
    const DropCallback dropCallback_;
    const Config config_;

    // Held for the writes of a push, which pushes from other threads then wait for (see SpinningMutex).
    SpinningMutex mutex_;
    std::unique_ptr<ManifestStorage> manifest_;
    PartPtr tail_;
    PartPtr head_;
    // What the listed parts that are closed held when last seen, by path, so that a part found changed
    // when it is opened again corrects the balance.
    std::unordered_map<std::string, std::uint64_t> closedCounts_;
    // The listed parts that could not be opened yet, by path, with when that was last logged; their count above
    // is 1 until they are, unless they were open before.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> unopened_;
    // Listed parts whose files are gone while a record of them stands further back (deleted by a purge, or
    // listed twice); such a record goes when it reaches the front.
    std::unordered_set<std::string> deletedListed_;
    // Parts listed a second time further back, by a pass-over cut short or found so at load.
    std::unordered_set<std::string> listedAgain_;
    bool purgedSincePeek_ = false;

    std::atomic<std::uint64_t> balance_{0};
};

}  // namespace corvane
