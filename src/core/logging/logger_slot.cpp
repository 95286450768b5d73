#include "core/logging/logger_slot.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/logging/log.h"
#include "core/system/process_exit.h"

// How statements and replacements meet. A statement registers as a reader under the current epoch, reads the
// logger pointer, uses it and deregisters: two atomic additions and no lock. A replacement swaps the pointer,
// then twice advances the epoch and waits until no reader of the epoch it left remains; after the second round
// every statement that could have read the old pointer has finished, and the old logger is destroyed on the
// replacing thread. The replacement sleeps while it waits, and the statement that leaves an epoch empty wakes it;
// a statement looks for a waiting replacement only then, with one more atomic read. A thread that replaces the
// logger from inside a statement (a logger whose output reaches back into the library) cannot wait for itself:
// its old logger is retired and destroyed by the next replacement that can wait.

namespace corvane {
namespace {

constexpr const char* kLogModule = "log";

// The installation and the removal of a logger write their lines as setLogger's, whichever call made them.
constexpr const char* kSetLogger = "corvane::setLogger";

// Where replacements sleep: while a lock of the slot is held by another, or while readers of an epoch remain. A
// waiter checks its condition under the mutex, and a waker takes the mutex before it notifies, so no wake-up falls
// between a check and the sleep. Made at the first wait and never destroyed, so that a statement made while the
// process exits finds it intact.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable changed;

    void notify() noexcept {
        { const std::lock_guard lock(mutex); }
        changed.notify_all();
    }
};

Wakeup& wakeup() noexcept {
    union Storage {
        Storage() : value() {}
        ~Storage() {}
        Wakeup value;
    };
    static Storage storage;
    return storage.value;
}

// A lock for the rare replacements, whose waiters sleep; constant-initialised, unlike std::mutex on every
// platform. Its word is 0 when free, 1 when held and 2 when held with waiters, so that only an unlock that may
// have waiters to wake goes to the wake-up's mutex.
class SlotLock {
public:
    void lock() noexcept {
        int state = 0;
        if (word_.compare_exchange_strong(state, 1, std::memory_order_acquire)) return;
        Wakeup& waker = wakeup();
        std::unique_lock guard(waker.mutex);
        while (word_.exchange(2, std::memory_order_acquire) != 0) waker.changed.wait(guard);
    }
    void unlock() noexcept {
        if (word_.exchange(0, std::memory_order_release) == 2) wakeup().notify();
    }

private:
    std::atomic<int> word_{0};
};

struct Slot {
    std::atomic<unsigned> epoch{0};
    std::atomic<int> readers[2] = {0, 0};
    std::atomic<Logger*> current{nullptr};
    // Set while a replacement sleeps until the readers of an epoch are gone, so that the last of them wakes it.
    std::atomic<bool> replacementWaits{false};

    // Held by a replacement that waits for readers, so that rounds of two replacements do not interleave.
    SlotLock roundLock;

    SlotLock dataLock;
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

// Deregisters a reader of the epoch with that parity, waking a replacement that waits for the last of them.
void leaveEpoch(unsigned parity) noexcept {
    std::atomic<int>& readers = slot.readers[parity];
    // Both sequentially consistent: either the replacement sees this reader gone, or this reader sees it wait.
    if (readers.fetch_sub(1, std::memory_order_seq_cst) == 1 && slot.replacementWaits.load(std::memory_order_seq_cst)) {
        wakeup().notify();
    }
}

// Called with the round lock held, so that one replacement at a time waits.
void waitForReaders(unsigned parity) noexcept {
    const std::atomic<int>& readers = slot.readers[parity];
    Wakeup& waker = wakeup();
    slot.replacementWaits.store(true, std::memory_order_seq_cst);
    {
        std::unique_lock guard(waker.mutex);
        // While the process exits, threads that were inside a statement may be gone and never deregister; the
        // wait looks for that now and then.
        while (readers.load(std::memory_order_seq_cst) != 0 && !processIsExiting()) {
            waker.changed.wait_for(guard, std::chrono::milliseconds(100));
        }
    }
    slot.replacementWaits.store(false, std::memory_order_relaxed);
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
        leaveEpoch(parity_);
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
    leaveEpoch(parity_);
}

}  // namespace detail
}  // namespace corvane
