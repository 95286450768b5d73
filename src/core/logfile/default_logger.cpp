#include "core/logfile/default_logger.h"

#include "core/filesystem/directory_listing.h"
#include "core/filesystem/filesystem.h"
#include "core/logging/log.h"
#include "core/system/clock.h"

#include <chrono>
#include <limits>
#include <map>
#include <utility>

namespace corvane {
namespace {

constexpr const char* kLogModule = "log";

// Set while this thread writes a line: what the file helpers log meanwhile would come back here.
thread_local bool writingLine = false;

// While this thread cleans the folder, the clean-up's note of whether the thread has written a line meanwhile.
// Its own lines, a debug line for every entry listed and those of storing its report, may fill files; were those
// to schedule clean-ups, each clean-up would list a larger folder, report again and begin more files.
thread_local bool* cleanupWroteLines = nullptr;

// Holds one of the values above for a scope.
template <typename T>
class Held {
public:
    Held(T& slot, T value) : slot_(slot) { slot_ = value; }
    ~Held() { slot_ = T{}; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    T& slot_;
};

// Lists the folder as `Filesystem::listDirectory` does, but without a line for each entry: lines written while
// the folder is listed may begin files that the listing does not see.
bool listQuietly(const Path& dir, const std::function<bool(const std::string&)>& callback) {
    platform::DirectoryListing listing(dir);
    for (std::string name; listing.next(name);) {
        if (name.starts_with('.')) continue;
        if (!callback(name)) return true;
    }
    return !listing.error();
}

bool holdsPathSeparator(const std::string& prefix) {
    return prefix.find_first_of("/\\:") != std::string::npos;
}

}  // namespace

DefaultLogger::DefaultLogger(int level, LogCleanupCallback onCleanup)
    : FormattedLogger(level),
      onCleanup_(std::move(onCleanup)),
      logFile_(Filesystem::getCachePath(true), prefix_, rotationSize_) {}

DefaultLogger::~DefaultLogger() {
    engine_.stop();
}

void DefaultLogger::writeLine(int /*level*/, const char* /*module*/, const std::string& line) {
    if (writingLine) return;
    const Held writing(writingLine, true);
    bool opened = false;
    {
        std::lock_guard lock(mutex_);
        opened = logFile_.rotateIfNeeded(std::chrono::system_clock::now());
        logFile_.write(line);
    }
    // A clean-up running on this thread makes room for the thread's lines itself, once, at its end.
    if (cleanupWroteLines != nullptr) {
        *cleanupWroteLines = true;
        return;
    }
    // A clean-up still to come lists the folder after this file began: one is enough, however many files begin
    // meanwhile. So the line that the engine writes as it runs that clean-up begins no other.
    if (opened && !stopped_ && !cleanupPending_.exchange(true)) scheduleCleanup();
}

void DefaultLogger::configure(const LogFileConfig& config) {
    engine_.schedule([this, config] {
        if (holdsPathSeparator(config.prefix)) {
            // The prefix names files inside the log folder and must not lead out of it.
            CORVANE_SLOG(warn, "ignoring log file prefix with a path separator: prefix=" << config.prefix);
        } else {
            prefix_ = config.prefix;
        }
        rotationSize_ = config.rotationSize;
        folderSizeLimit_ = config.folderSizeLimit;
        retentionMs_ = config.retentionMs;
        std::lock_guard lock(mutex_);
        logFile_.setMaxSize(rotationSize_);
        logFile_.setPrefix(prefix_);
    });
    if (!stopped_) scheduleCleanup();
}

void DefaultLogger::start() {
    stopped_ = false;
    if (!stopped_) scheduleCleanup();
}

void DefaultLogger::stop() {
    stopped_ = true;
    engine_.stop();
}

void DefaultLogger::scheduleCleanup() {
    if (stopped_) return;
    cleanupPending_ = true;
    engine_.schedule([this] { cleanup(); });
}

bool DefaultLogger::isCurrentFile(const std::string& name) {
    std::lock_guard lock(mutex_);
    return logFile_.current().filename() == name;
}

void DefaultLogger::cleanup() {
    bool wroteLines = false;
    const Held running(cleanupWroteLines, &wroteLines);
    // Files begun from now on are listed by the next clean-up, not by this one.
    cleanupPending_ = false;
    const Removal removal = removeBeyondLimits(Filesystem::listDirectory);
    if (removal.expired > 0) onCleanup_("Expire", removal.expired, removal.folderBytes);
    if (removal.overflow > 0) onCleanup_("Overflow", removal.overflow, removal.folderBytes);
    // What this clean-up wrote itself, its report among it, may have taken the folder past its limits again, in
    // files that schedule nothing. They are cleaned up once more, without a report, by a pass that lists the
    // folder quietly: after it the folder rests within its limits until a line comes from elsewhere.
    if (wroteLines) removeBeyondLimits(listQuietly);
}

DefaultLogger::Removal DefaultLogger::removeBeyondLimits(Listing list) {
    std::uint32_t micros = 0;
    const std::int64_t now = currentTimeSecondsAndMicros(micros);
    const std::int64_t retentionSeconds = retentionMs_ / 1000;
    const Path folder = Filesystem::getCachePath(false);

    struct Entry {
        bool expired;
        std::uint64_t size;
    };
    // Oldest first; entries of equal age by name.
    std::map<std::pair<std::int64_t, std::string>, Entry> entries;
    std::uint64_t total = 0;
    list(folder, [&](const std::string& name) {
        const Path path = folder / name;
        const std::int64_t age = now - path.getModTime();
        std::uint64_t size = path.getFileSize();
        // A size that cannot be read must not count as the largest file there is.
        if (size == std::numeric_limits<std::uint64_t>::max()) size = 0;
        entries.emplace(std::pair{-age, name}, Entry{age > retentionSeconds, size});
        total += size;
        return !stopped_;
    });

    Removal removal{.folderBytes = total};
    for (const auto& [key, entry] : entries) {
        if (stopped_) break;
        if (!entry.expired && total <= folderSizeLimit_) break;
        // The file being written stays, whatever its age or the folder's size.
        if (isCurrentFile(key.second)) continue;
        ++(entry.expired ? removal.expired : removal.overflow);
        Filesystem::remove(folder / key.second);
        total -= entry.size;
    }
    return removal;
}

std::unique_ptr<Logger> createDefaultLogger(int level, LogCleanupCallback onCleanup) {
    return std::make_unique<DefaultLogger>(level, std::move(onCleanup));
}

}  // namespace corvane
