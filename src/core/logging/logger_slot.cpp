#include "core/logging/logger_slot.h"

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "core/logging/log.h"
#include "core/system/process_exit.h"

// How statements and replacements meet. A statement registers as a reader under the current epoch, reads the
// logger pointer, uses it and deregisters: two atomic additions and no lock. A replacement swaps the pointer,
// then twice advances the epoch and waits until no reader of the epoch it left remains; after the second round
// every statement that could have read the old pointer has finished, and the old logger is destroyed on the
// replacing thread. A thread that replaces the logger from inside a statement (a logger whose output reaches
// back into the library) cannot wait for itself: its old logger is retired and destroyed by the next
// replacement that can wait.

namespace corvane {
namespace {

constexpr const char* kLogModule = "log";

// The installation and the removal of a logger write their lines as setLogger's, whichever call made them.
constexpr const char* kSetLogger = "corvane::setLogger";

// A lock for the rare replacements; constant-initialised, unlike std::mutex on every platform.
class SpinLock {
public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_;
};

struct Slot {
    std::atomic<unsigned> epoch{0};
    std::atomic<int> readers[2] = {0, 0};
    std::atomic<Logger*> current{nullptr};

    // Held by a replacement that waits for readers, so that rounds of two replacements do not interleave.
    SpinLock roundLock;

    SpinLock dataLock;
    std::shared_ptr<Logger> owner;                 // owns *current
    std::vector<std::shared_ptr<Logger>> retired;  // out of the slot, possibly still in use
};

// Constant-initialised and never destroyed, so statements made while the process starts or exits find the slot
// intact; `UnloadReset` empties it when the library goes away.
union SlotStorage {
    constexpr SlotStorage() : slot() {}
    ~SlotStorage() {}
    Slot slot;
};
constinit SlotStorage storage;
Slot& slot = storage.slot;

// Log statements the calling thread is inside of.
thread_local int statementDepth = 0;

void waitForReaders(unsigned parity) noexcept {
    // While the process exits, threads that were inside a statement may be gone and never deregister.
    while (slot.readers[parity].load(std::memory_order_seq_cst) != 0 && !processIsExiting()) std::this_thread::yield();
}

// Installs `next` and returns the logger it replaces, which no statement uses any more when this returns,
// except when the calling thread is itself inside a statement: then it is also kept among the retired.
std::shared_ptr<Logger> replace(std::shared_ptr<Logger> next) {
    if (statementDepth > 0) {
        const std::lock_guard data(slot.dataLock);
        if (slot.owner) slot.retired.push_back(slot.owner);  // first, so that a failure changes nothing
        slot.current.store(next.get(), std::memory_order_seq_cst);
        std::swap(slot.owner, next);
        return next;
    }
    // Destroyed last, after both locks are released, in case a destructor logs or replaces.
    std::vector<std::shared_ptr<Logger>> released;
    const std::lock_guard round(slot.roundLock);
    std::size_t retiredBefore = 0;
    {
        const std::lock_guard data(slot.dataLock);
        slot.current.store(next.get(), std::memory_order_seq_cst);
        std::swap(slot.owner, next);
        retiredBefore = slot.retired.size();
    }
    for (int round = 0; round < 2; ++round) {
        waitForReaders(slot.epoch.fetch_add(1, std::memory_order_seq_cst) & 1u);
    }
    // Loggers retired during the rounds may still be in use; the next replacement releases them.
    const std::lock_guard data(slot.dataLock);
    const auto end = slot.retired.begin() + static_cast<std::ptrdiff_t>(retiredBefore);
    released.assign(std::make_move_iterator(slot.retired.begin()), std::make_move_iterator(end));
    slot.retired.erase(slot.retired.begin(), end);
    return next;
}

// A logger still installed when the library is unloaded is destroyed without `stop` and without a log line.
struct UnloadReset {
    ~UnloadReset() {
        try {
            replace(nullptr);
        } catch (...) {
        }
    }
};
constinit UnloadReset unloadReset;

void writeThrough(Logger& logger, const char* function, int line, const char* message) noexcept {
    try {
        if (logger.getLevel() >= static_cast<int>(LogLevel::info)) {
            logger.log(static_cast<int>(LogLevel::info), kLogModule, function, CORVANE_FILE_NAME, line, "%s", message);
        }
    } catch (...) {
        // Installing or removing a logger goes on whatever its first or last line does.
    }
}

}  // namespace

std::shared_ptr<Logger> getLogger() noexcept {
    const std::lock_guard data(slot.dataLock);
    return slot.owner;
}

void setLogger(std::unique_ptr<Logger> logger) {
    if (!logger) {
        resetLogger();
        return;
    }
    std::shared_ptr<Logger> installed(std::move(logger));
    replace(installed);
    writeThrough(*installed, kSetLogger, __LINE__, "start logger");
}

LoggerGuard setLoggerIfUnset(std::unique_ptr<Logger> logger) {
    if (logger) {
        std::shared_ptr<Logger> candidate(std::move(logger));
        bool installed = false;
        {
            // The slot is empty, so no statement can be using a logger that this would replace.
            const std::lock_guard data(slot.dataLock);
            if (!slot.owner) {
                slot.owner = candidate;
                slot.current.store(candidate.get(), std::memory_order_seq_cst);
                installed = true;
            }
        }
        if (installed) writeThrough(*candidate, kSetLogger, __LINE__, "start logger");
    }
    return LoggerGuard{};
}

void resetLogger() noexcept {
    std::shared_ptr<Logger> previous;
    try {
        previous = replace(nullptr);
    } catch (...) {
        return;  // out of memory while retiring the logger: it stays installed
    }
    if (!previous) return;
    writeThrough(*previous, kSetLogger, __LINE__, "stop logger");
    try {
        previous->stop();
    } catch (...) {
        // The logger is removed all the same.
    }
}

void startLogger() {
    if (std::shared_ptr<Logger> logger = getLogger()) logger->start();
}

std::shared_ptr<Logger> exchangeLogger(std::shared_ptr<Logger> logger) {
    return replace(std::move(logger));
}

LoggerGuard::~LoggerGuard() {
    if (armed_) resetLogger();
}

namespace detail {

LogStatement::LogStatement(int level) noexcept {
    for (;;) {
        const unsigned epoch = slot.epoch.load(std::memory_order_seq_cst);
        parity_ = epoch & 1u;
        slot.readers[parity_].fetch_add(1, std::memory_order_seq_cst);
        if (slot.epoch.load(std::memory_order_seq_cst) == epoch) break;
        slot.readers[parity_].fetch_sub(1, std::memory_order_release);
    }
    ++statementDepth;
    logger_ = slot.current.load(std::memory_order_seq_cst);
    try {
        if (logger_ != nullptr && logger_->getLevel() >= level) return;
    } catch (...) {
    }
    leave();
}

LogStatement::~LogStatement() {
    if (logger_ != nullptr) leave();
}

void LogStatement::leave() noexcept {
    logger_ = nullptr;
    --statementDepth;
    slot.readers[parity_].fetch_sub(1, std::memory_order_release);
}

}  // namespace detail
}  // namespace corvane
