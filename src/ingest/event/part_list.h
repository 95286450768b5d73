#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/filesystem/path.h"
#include "ingest/event/part_file_queue.h"
#include "ingest/event/part_name.h"

namespace corvane {

// The parts of one event store, oldest first as its manifest lists them, with what the store knows of each. It
// owns the manifest and writes to it what must outlive the process: which parts there are, and in what order.
// Everything else (which part is open, what a closed one held, where a part's front stands) lives here only.
// No lock: the store serialises every call.
class PartList {
public:
    struct Part {
        PartName name;
        // Open while the part is the head or the tail.
        std::shared_ptr<PartFileQueue> file;
        // What it held when it was last open; none while it never was.
        std::optional<std::uint64_t> held;
        // While it cannot be opened: when that was last logged.
        std::optional<std::chrono::steady_clock::time_point> unopenedSince;
        // Records taken off its front in this process, by pops and truncations: where its front stands.
        std::uint64_t taken = 0;
        // Its file is gone; its record leaves the manifest at the next write.
        bool deleted = false;

        // What it holds as far as the store knows. A part never opened counts as one event, so that its folder
        // is not taken for empty.
        std::uint64_t events() const;
        // Known to hold nothing.
        bool empty() const { return !deleted && (file || held) && events() == 0; }
        // Closes its file, remembering what it held.
        void close();
    };
    using Parts = std::list<Part>;

    // `storeName` is shown in log lines.
    explicit PartList(std::string storeName) : storeName_(std::move(storeName)) {}

    bool isOpen() const { return manifest_ != nullptr; }
    // Opens the manifest at `path`, made empty when missing or invalid, and lists the parts that it names. A
    // record that names no part, or a part named before, is left out, and leaves the manifest at the next write.
    // An unreadable manifest is made anew, empty. Throws FQException when it can be neither opened nor made.
    void open(const Path& path);
    // Closes the manifest and forgets every part; nothing on disk changes.
    void close();

    Parts& parts() { return parts_; }
    const Parts& parts() const { return parts_; }
    // The listed part of that name, or none.
    Part* find(std::string_view name);
    // The newest listed part, or none.
    Part* last();
    // What all listed parts hold.
    std::uint64_t events() const;

    // Lists a new part at the newest end; it is in the manifest when this returns. Throws FQException.
    Part& add(const PartName& name);
    // Takes back the part that `add` listed last, when its file could not be made.
    void takeBackLast();
    // Writes the parts' deletions to the manifest. A write that fails is logged, and made again by the next.
    void write();

private:
    // Whether the manifest's records are the listed parts, one each, in their order; after a write that failed
    // half-way, or records left out at load, there are more.
    bool manifestMatches() const { return manifest_->recordCount() == parts_.size(); }
    void eraseDeleted();
    void makeAnew();

    const std::string storeName_;
    Path path_;
    std::unique_ptr<ManifestStorage> manifest_;
    Parts parts_;
    // The manifest's header before the last `add`, while nothing else has been written since.
    std::optional<StoreQueueHeader> beforeLast_;
};

}  // namespace corvane
