#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/filesystem/path.h"
#include "core/queue/fq_error.h"
#include "core/utils/spinning_mutex.h"
#include "ingest/event/part_list.h"
#include "ingest/event/queue.h"

namespace corvane {

// The persistent queue of one pipeline, in a folder of its own: a "manifest" that lists the part files,
// oldest first, and the part files, each named by GUID text and allocated at full size when created.
// Pushes go to the newest part (the tail); peeks read the oldest part that can be opened (the head), and a pop
// takes the batch of a peek from the part that it came from. When the tail is full, a new part is started, and
// before that the oldest parts are dropped while they are empty, older than the retention period or beyond the
// folder's size limit; each kind of drop is reported once. A part that can be neither opened nor deleted is
// passed over by all of them, and its bytes do not count against the limit.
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
    // Removes the batch's events when they are still the first of their part; nothing otherwise (they were
    // purged, cleared or lost with a damaged part since its peek).
    void pop(const BatchPlace& place) override;
    // Up to `n` events from the oldest part that can be opened, oldest first.
    PeekedBatch peek(std::size_t n) override;
    // A listed part that could not be opened yet counts as one event until it is.
    std::size_t size() const override { return static_cast<std::size_t>(balance_.load()); }
    // Deletes the folder and everything in it; the next push starts anew.
    void clear() override;

private:
    using Part = PartList::Part;

    Path manifestPath() const { return dir_ / "manifest"; }
    Path pathOf(const Part& part) const { return dir_ / part.name.text(); }
    std::uint64_t maxPartFiles() const;

    void loadEventStoreIfPresent();
    void openManifest();
    bool openPart(Part& part);
    std::shared_ptr<PartFileQueue> openPartFile(const Part& part) const;
    bool vanished(Part& part, const Part* last);
    bool deletePart(Part& part);
    Part* head();
    void closeOthers(const Part& head);
    void settle();

    bool ensureTailPart();
    void releaseTail();
    void tryPush(const std::string& payload);
    void purgeEventFiles();
    std::uint64_t measureFolder() const;
    void removeEventStore();

    const Path dir_;
    const DropCallback dropCallback_;
    const Config config_;

    // Held for the writes of a push, which pushes from other threads then wait for (see SpinningMutex).
    SpinningMutex mutex_;
    PartList parts_;
    // The newest listed part while pushes go to it; none after it filled, until the next push starts a part.
    Part* tail_ = nullptr;
    // What the listed parts hold, as parts_ counts it after each change; read without the lock.
    std::atomic<std::uint64_t> balance_{0};
};

}  // namespace corvane
