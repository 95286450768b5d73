#pragma once

#include "core/logfile/log_file.h"
#include "core/logging/formatted_logger.h"
#include "core/utils/task_engine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

// Told of each kind of clean-up that deleted files: the reason ("Expire" or "Overflow"), how many files were
// deleted for it, and the folder's size in bytes before the clean-up began.
using LogCleanupCallback = std::function<void(std::string reason, std::uint64_t count, std::uint64_t folderBytes)>;

// Writes every line into rotating files in the library's log folder and keeps that folder within its age and
// size limits. Lines are written on the logging thread; configuration and clean-up run on the logger's engine.
class DefaultLogger final : public FormattedLogger {
public:
    DefaultLogger(int level, LogCleanupCallback onCleanup);
    ~DefaultLogger() override;

    // Applied on the engine; a clean-up with the new values follows unless the logger is stopped.
    void configure(const LogFileConfig& config) override;
    void start() override;
    // Ends clean-up for good; lines are still written.
    void stop() override;

protected:
    void writeLine(int level, const char* module, const std::string& line) override;

private:
    // What one pass over the folder deleted, and the folder's size in bytes before it.
    struct Removal {
        std::uint64_t expired = 0;
        std::uint64_t overflow = 0;
        std::uint64_t folderBytes = 0;
    };
    using Listing = bool (*)(const Path& dir, const std::function<bool(const std::string&)>& callback);

    void scheduleCleanup();
    void cleanup();
    // Lists the folder with `list` and deletes the expired files, then the oldest while it is above its size.
    Removal removeBeyondLimits(Listing list);
    bool isCurrentFile(const std::string& name);

    TaskEngine engine_{TaskEngine::Kind::serial};
    std::atomic<bool> stopped_{true};
    // Set from when a clean-up is scheduled until it begins to list the folder.
    std::atomic<bool> cleanupPending_{false};
    LogCleanupCallback onCleanup_;
    // Read and written only on the engine.
    std::string prefix_ = "corvane";
    std::uint64_t rotationSize_ = 104857600;
    std::uint64_t folderSizeLimit_ = 1073741824;
    std::int64_t retentionMs_ = 7776000000;
    // Taken last of all the library's locks: any code may log while holding its own.
    std::mutex mutex_;
    LogFile logFile_;
};

std::unique_ptr<Logger> createDefaultLogger(int level, LogCleanupCallback onCleanup);

}  // namespace corvane
