#include "ingest/instance/instance_folders.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/filesystem/filesystem.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/string_utils.h"

namespace corvane {

namespace {

// The layout of the folders below a configuration's; a change means a new version folder.
constexpr const char* kStorageVersion = "v1";

// Folders that a live instance could not make, one after the other, before it gives up.
constexpr int kUnmadeTries = 8;

struct QueueFolder {
    PipelineKind kind;
    const char* name;
};

// In kind order, which is also the order in which a store name is searched for them.
constexpr std::array<QueueFolder, 5> kQueueFolders{{
    {PipelineKind::meta, "meta_events"},
    {PipelineKind::auth_invalid, "auth_invalid_events"},
    {PipelineKind::auth, "auth_events"},
    {PipelineKind::anon_invalid, "anon_invalid_events"},
    {PipelineKind::anon, "anon_events"},
}};

Path queueFolder(const Path& base, const char* name, bool create) {
    Path folder = base / name;
    if (create) Filesystem::makeDirectories(folder);
    return folder;
}

// A lock attempt that failed because the entry is gone, or was never a folder, says nothing about other
// holders; the live instance looks further.
bool vanished(const LockedPath& attempt) {
    return !attempt.isLocked() && !attempt.isBusy() && !attempt.isDirectory();
}

}  // namespace

bool isPlainFolderName(const std::string& text) {
    if (text.empty() || text == "." || text == "..") return false;
    return text.find_first_of("/\\:") == std::string::npos;
}

std::unique_ptr<LockedPath> acquireInstanceFolder(const std::string& configGuid, bool live,
                                                  const std::set<std::string>& passedOver) {
    if (!isPlainFolderName(configGuid)) {
        throw makeError(CorvaneError::invalid_argument, "configuration GUID is no plain folder name: " + configGuid);
    }
    const Path parent = Filesystem::getDataPath(false) / configGuid / kStorageVersion;

    auto current = std::make_unique<LockedPath>();
    current->setBusy(true);
    std::int64_t highest = -1;
    Filesystem::listDirectory(parent, [&](const std::string& name) {
        highest = std::max<std::int64_t>(highest, corvane::stoi(name));
        const Path entry = parent / name;
        if (live && !entry.isDirectory()) return true;
        if (!live && passedOver.contains(name)) return true;
        LockedPath attempt(entry);
        if (live && vanished(attempt)) return true;
        *current = std::move(attempt);
        return current->isBusy();
    });

    if (!live) return current->isLocked() ? std::move(current) : nullptr;

    // Until it is held, a new folder is free and holds no queue, so the orphan instance of another process may
    // claim it and delete it at once: then the next number is tried, as for a folder that another holder took
    // first, however often that happens. A folder that cannot be made vanishes the same way, and so would every
    // next one: only those tries are counted.
    for (int unmadeTries = 0; current->isBusy();) {
        const Path folder = parent / std::to_string(++highest);
        const bool made = Filesystem::makeDirectories(folder);
        *current = LockedPath(folder);
        if (vanished(*current) && (made || ++unmadeTries < kUnmadeTries)) current->setBusy(true);
    }
    if (!current->isLocked()) {
        throw makeError(CorvaneError::cache_lock_error, "no instance folder could be locked in " + parent.toString());
    }
    return current;
}

Path getMetaEventsFolder(const Path& base, bool create) {
    return queueFolder(base, kQueueFolders[0].name, create);
}
Path getAuthInvalidEventsFolder(const Path& base, bool create) {
    return queueFolder(base, kQueueFolders[1].name, create);
}
Path getAuthEventsFolder(const Path& base, bool create) {
    return queueFolder(base, kQueueFolders[2].name, create);
}
Path getAnonInvalidEventsFolder(const Path& base, bool create) {
    return queueFolder(base, kQueueFolders[3].name, create);
}
Path getAnonEventsFolder(const Path& base, bool create) {
    return queueFolder(base, kQueueFolders[4].name, create);
}

Path getQueueFolder(const Path& base, PipelineKind kind, bool create) {
    for (const auto& folder : kQueueFolders) {
        if (folder.kind == kind) return queueFolder(base, folder.name, create);
    }
    throw makeError(CorvaneError::invalid_argument, "no queue of kind " + std::to_string(static_cast<int>(kind)));
}

PipelineKind pipelineKindFromName(const std::string& name) {
    for (const auto& folder : kQueueFolders) {
        if (name.find(folder.name) != std::string::npos) return folder.kind;
    }
    return PipelineKind::meta;
}

}  // namespace corvane
