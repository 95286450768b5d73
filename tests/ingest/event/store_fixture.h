#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/filesystem/file.h"
#include "ingest/event/event_store.h"
#include "support/temp_home.h"

namespace corvane::test {

struct Drop {
    std::string name;
    std::string reason;
    std::uint64_t count = 0;
    std::uint64_t folderBytes = 0;
    bool operator==(const Drop&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Drop& drop) {
    return out << drop.name << " " << drop.reason << " " << drop.count << " " << drop.folderBytes;
}

// A store folder in a temporary folder, stores on it that report their drops, and access to its files.
class StoreTest : public ::testing::Test {
protected:
    // A queue file of byte records with no size limit: reads or writes a manifest as it is.
    using RawQueue = QueueStorage<std::string, std::uint32_t, StoreQueueHeader, kQueueFileMagic>;

    static constexpr std::uint64_t kDefaultRetention = 31536000000;

    void TearDown() override { setFileFaultInjector({}); }

    static EventStore::Config config(std::uint64_t partFileSize = 100, std::uint64_t folderSize = 104857600,
                                     std::uint64_t retentionMs = kDefaultRetention) {
        return {"anon", partFileSize, folderSize, retentionMs};
    }

    std::unique_ptr<EventStore> open(const EventStore::Config& c = config()) {
        return std::make_unique<EventStore>(
            dir,
            [this](const std::string& name, const std::string& reason, std::uint64_t count, std::uint64_t bytes) {
                drops.push_back({name, reason, count, bytes});
            },
            c);
    }

    bool exists(const std::string& name = {}) const {
        return std::filesystem::exists(name.empty() ? dir.native() : (dir / name).native());
    }

    std::uint64_t fileSize(const std::string& name) const { return std::filesystem::file_size((dir / name).native()); }

    // The manifest's records, oldest first.
    std::vector<std::string> listed() const {
        if (!exists("manifest")) return {};
        RawQueue manifest(dir / "manifest", 0);
        return manifest.peek(manifest.recordCount());
    }

    void writeManifest(const std::vector<std::string>& records) const {
        std::filesystem::remove((dir / "manifest").native());
        RawQueue manifest(dir / "manifest", 0);
        for (const std::string& record : records) manifest.push(record);
    }

    void patch(const std::string& name, std::uint64_t offset, const std::string& bytes) const {
        std::fstream out((dir / name).native(), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    void age(const std::string& name, std::chrono::hours by) const {
        const auto path = (dir / name).native();
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - by);
    }

    // Peeks and pops until the store is empty; the events in the order they came.
    static std::vector<std::string> drain(Queue& store, std::size_t batch = 3) {
        std::vector<std::string> events;
        while (store.size() > 0) {
            const PeekedBatch peeked = store.peek(batch);
            if (peeked.events.empty()) break;
            events.insert(events.end(), peeked.events.begin(), peeked.events.end());
            store.pop(peeked.place);
        }
        return events;
    }

    // A payload that makes a record of `recordSize` bytes.
    static std::string event(std::size_t recordSize, char fill) { return std::string(recordSize - 4, fill); }

    TempDir tmp;
    Path dir{tmp.path() / "anon_events"};
    std::vector<Drop> drops;
};

// The CorvaneError value of what `operation` throws, or none when it throws nothing of that category.
inline int corvaneErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::system_error& e) {
        if (e.code().category() == corvaneErrorCategory()) return e.code().value();
        return -1;
    }
    return 0;
}

}  // namespace corvane::test
