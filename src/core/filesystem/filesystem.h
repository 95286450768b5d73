#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/filesystem/native_handle.h"
#include "core/filesystem/path.h"

namespace corvane {

// The library's file-system operations. None throws on a file-system failure: each logs one line and
// answers false or an empty path. Stateless; every operation may run on any thread.
class Filesystem {
public:
    // The data root, which holds all stored events: the user's application-data folder /
    // "com.mervo.corvane". With `create`, the folder and its missing parents are made.
    static Path getDataPath(bool create);
    // The log folder: the log base / "Mervo" / "com.mervo.corvane". With `create`, it is made.
    static Path getCachePath(bool create);
    // The user's application-data folder; empty when the platform cannot name it.
    static Path getAppDataPath();
    // The folder below which the log folder lies; empty when the platform cannot name it.
    static Path getTempBasePath();
    // The system's temporary directory; empty when it cannot be had.
    static Path getTempDirectory();

    // Makes the folder and any missing parents, each readable by the user alone. True only when the
    // folder itself was made; false when it was there already or on failure.
    static bool makeDirectories(const Path& path);
    // Removes one file or one empty folder. True also when nothing was there.
    static bool remove(const Path& path);
    // Removes the path and everything below it, entry by entry, so that a folder held by a lock goes too
    // (it disappears once its lock is released). True also when nothing was there.
    static bool removeAll(const Path& path);
    // Replaces the file at `path` by one that holds `text`, each line feed written as the platform writes text.
    // The text goes to a file beside it that this writer alone uses, which reaches the device before it is
    // renamed over `path`: a reader finds the earlier file or the new one, never a part, and on failure the
    // earlier file stays as it was. A write that succeeds removes the staging files beside `path` whose writers
    // have ended.
    static bool replaceTextFile(const Path& path, std::string_view text);
    // Cuts or extends an existing regular file to `size` bytes.
    static bool resizeFile(const Path& path, std::uint64_t size);
    // Calls `callback` with the name (UTF-8, no folder) of each entry of `dir` in the platform's order,
    // skipping names that begin with "."; the callback returns false to stop. True when the listing ran
    // to its end or was stopped; false when it could not start or failed midway.
    static bool listDirectory(const Path& dir, const std::function<bool(const std::string&)>& callback);

    // Opens an existing path so that every further lock on it fails. On return `handle` holds the result,
    // valid or kInvalidHandle; `busy` is written only on failure: true when another lock holds the path.
    static bool trylock(const Path& path, NativeHandle& handle, bool& busy);
    // Closes a lock's handle; true when it was closed, and `handle` is then kInvalidHandle.
    static bool unlock(const Path& path, NativeHandle& handle);
};

// The data root / `name`; with `create`, made with its parents (a failure is only logged).
Path getDataSubfolder(const std::string& name, bool create);

}  // namespace corvane
