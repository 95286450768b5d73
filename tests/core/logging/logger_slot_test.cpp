/*
 * Checks the slot that holds the process logger: installing, replacing, exchanging and removing
 * it, and how long a replaced logger lives. Loggers defined here write their lines, starts, stops
 * and destruction into a shared Journal, so a test can compare the exact order of events. The
 * later tests bring in statements that are still running during a replacement: from several
 * threads, from inside the logger itself, and through a logger that blocks. Tests leave the slot
 * empty at their end, because others begin by relying on that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/logging/log.h"
#include "support/gate.h"
#include "support/wait.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

namespace {

constexpr const char* kLogModule = "test";

// What happened to the loggers of one test, in order.
struct Journal {
    // Guards both lists, since loggers may add to them from different threads.
    std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<std::string> places;  // module and function of each line

    void add(std::string entry) {
        const std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Adds to both lists under one lock, so the places stay in the same order as the lines.
    // Starts, stops and destructions go through add and have no place.
    void addLine(std::string entry, const char* module, const char* function) {
        const std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
        places.push_back(std::string(module) + " " + function);
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> all() {
        const std::lock_guard lock(mutex);
        return entries;
    }
    std::vector<std::string> allPlaces() {
        const std::lock_guard lock(mutex);
        return places;
    }
};

// The destructor still writes to the journal, so a Journal has to outlive the loggers that refer
// to it; the tests declare it first and empty the slot before it goes.
class JournalLogger final : public corvane::Logger {
public:
    // The default level of 6 lets the info lines "start logger" and "stop logger" through; a test
    // passes 3 to keep them out.
    JournalLogger(std::string name, Journal& journal, int level = 6) : name_(std::move(name)), journal_(journal) {
        level_ = level;
    }
    ~JournalLogger() override { journal_.add(name_ + " destroyed"); }

    int getLevel() const override { return level_; }
    void setLevel(int level) override { level_ = level; }
    void log(int, const char* module, const char* function, const char*, int, const char* format, ...) override {
        // Longer messages are cut to 255 characters, which is ample for the short texts used here.
        char text[256];
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        journal_.addLine(name_ + ": " + text, module, function);
    }
    void log(int, const char* module, const char* function, const char*, int, std::ostringstream& message) override {
        journal_.addLine(name_ + ": " + message.str(), module, function);
    }
    void start() override { journal_.add(name_ + " started"); }
    void stop() override { journal_.add(name_ + " stopped"); }

private:
    std::string name_;
    Journal& journal_;
    std::atomic<int> level_;
};

using Entries = std::vector<std::string>;

}  // namespace

TEST(LoggerSlot, SetLoggerIfUnsetKeepsTheFirstLogger) {
    Journal journal;
    {
        auto first = corvane::setLoggerIfUnset(std::make_unique<JournalLogger>("A", journal));
        {
            // The slot is taken, so B is destroyed at once without having been started or written
            // to.
            auto second = corvane::setLoggerIfUnset(std::make_unique<JournalLogger>("B", journal));
            EXPECT_EQ(journal.all(), (Entries{"A: start logger", "B destroyed"}));
            CORVANE_LOG(info, "still A");
        }
        // Destroying either guard removes whatever logger is installed.
        EXPECT_EQ(corvane::getLogger(), nullptr);
    }
    // The inner guard has already stopped and destroyed A. The outer guard then finds an empty
    // slot and adds nothing, so each ending entry appears once.
    EXPECT_EQ(journal.all(),
              (Entries{"A: start logger", "B destroyed", "A: still A", "A: stop logger", "A stopped", "A destroyed"}));
}

TEST(LoggerSlot, SetLoggerReplacesWithoutStoppingTheOldOne) {
    Journal journal;
    corvane::setLogger(std::make_unique<JournalLogger>("A", journal));
    corvane::setLogger(std::make_unique<JournalLogger>("B", journal));
    // No "start logger" from a logger below info.
    corvane::setLogger(std::make_unique<JournalLogger>("C", journal, 3));
    corvane::startLogger();
    corvane::setLogger(nullptr);
    // A and B are replaced by another logger and go without a stop line or a call to stop, each
    // before its successor's start line. C is replaced by nothing, so it is stopped; at level 3 it
    // gets neither of the info lines.
    EXPECT_EQ(journal.all(), (Entries{"A: start logger", "A destroyed", "B: start logger", "B destroyed", "C started",
                                      "C stopped", "C destroyed"}));
}

TEST(LoggerSlot, StartAndStopLinesComeFromSetLogger) {
    // One entry for the start line and one for the stop line. Both name corvane::setLogger as
    // their function, even when a guard installs and removes the logger.
    const Entries expected{"log corvane::setLogger", "log corvane::setLogger"};
    {
        Journal journal;
        { auto guard = corvane::setLoggerIfUnset(std::make_unique<JournalLogger>("A", journal)); }
        EXPECT_EQ(journal.allPlaces(), expected) << "through the guard";
    }
    {
        Journal journal;
        corvane::setLogger(std::make_unique<JournalLogger>("A", journal));
        corvane::setLogger(nullptr);
        EXPECT_EQ(journal.allPlaces(), expected) << "through setLogger";
    }
}

TEST(LoggerSlot, ResetAndStartWithAnEmptySlotDoNothing) {
    ASSERT_EQ(corvane::getLogger(), nullptr);
    corvane::resetLogger();
    corvane::startLogger();
    EXPECT_EQ(corvane::getLogger(), nullptr);
}

TEST(LoggerSlot, ExchangeHandsBackTheReplacedLoggerAlive) {
    Journal journal;
    corvane::setLogger(std::make_unique<JournalLogger>("A", journal));
    // An exchange neither stops the old logger nor writes a line, and the returned pointer keeps A
    // alive outside the slot.
    std::shared_ptr<corvane::Logger> a = corvane::exchangeLogger(nullptr);
    EXPECT_EQ(corvane::getLogger(), nullptr);
    EXPECT_EQ(journal.all(), (Entries{"A: start logger"}));
    // Moving the pointer back leaves the slot as the only owner, so the reset below can destroy A.
    // Putting it back writes no second start line.
    corvane::exchangeLogger(std::move(a));
    corvane::resetLogger();
    EXPECT_EQ(journal.all(), (Entries{"A: start logger", "A: stop logger", "A stopped", "A destroyed"}));
}

namespace {

// Fails the test when a statement reaches a logger that has been destroyed.
class CheckedLogger final : public corvane::Logger {
public:
    explicit CheckedLogger(std::atomic<int>& written) : written_(written) {}
    ~CheckedLogger() override { alive_.store(false); }

    // The comma operator runs the check first and then yields 6, so the level query is covered as
    // well as the writing.
    int getLevel() const override { return check(), 6; }
    void setLevel(int) override {}
    void log(int, const char*, const char*, const char*, int, const char*, ...) override { write(); }
    void log(int, const char*, const char*, const char*, int, std::ostringstream&) override { write(); }

private:
    void check() const {
        if (!alive_.load()) ADD_FAILURE() << "statement reached a destroyed logger";
    }
    void write() {
        check();
        // Yielding between the two checks gives a replacing thread a chance to run while this line
        // is still in progress.
        std::this_thread::yield();
        check();
        written_.fetch_add(1);
    }

    std::atomic<bool> alive_{true};
    std::atomic<int>& written_;
};

}  // namespace

TEST(LoggerSlot, ReplacingWhileOtherThreadsLogNeverDestroysALoggerInUse) {
    std::atomic<int> written{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            while (!done.load()) {
                CORVANE_LOG(info, "printf %d", 1);
                CORVANE_SLOG(info, "stream");
                CORVANE_LOG_SCOPE(info, "scope");
            }
        });
    }
    // Keep replacing until the writers have been through many statements.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends after 20000 lines; the deadline keeps the loop from running forever if lines stop
    // arriving, and the expectation below then fails.
    for (int i = 0; written.load() < 20000 && std::chrono::steady_clock::now() < deadline; ++i) {
        corvane::setLogger(std::make_unique<CheckedLogger>(written));
        // Every third round empties the slot, so the writers also meet the moment without a
        // logger.
        if (i % 3 == 0) corvane::resetLogger();
    }
    EXPECT_GE(written.load(), 20000);
    done = true;
    for (auto& writer : writers) writer.join();
    // The last logger refers to the local counter, so it has to go before the test returns.
    corvane::resetLogger();
}

namespace {

// A logger whose output reaches back into the library and replaces the process logger.
class ReplacingLogger final : public corvane::Logger {
public:
    explicit ReplacingLogger(Journal& journal) : journal_(journal) {}
    ~ReplacingLogger() override { journal_.add("replacer destroyed"); }
    // Level 3 keeps out the info line "start logger". Otherwise setLogger would already trigger
    // the replacement while installing this logger, before the test's own statement.
    int getLevel() const override { return 3; }
    void setLevel(int) override {}
    void log(int, const char*, const char*, const char*, int, const char*, ...) override { replace(); }
    void log(int, const char*, const char*, const char*, int, std::ostringstream&) override { replace(); }

private:
    void replace() { corvane::setLogger(std::make_unique<JournalLogger>("next", journal_)); }
    Journal& journal_;
};

}  // namespace

TEST(LoggerSlot, ALoggerMayReplaceItselfFromInsideAStatement) {
    Journal journal;
    corvane::setLogger(std::make_unique<ReplacingLogger>(journal));
    CORVANE_LOG(warn, "replace me");
    // The replacement happens inside a statement of the old logger. Waiting there for that
    // statement to end would never finish, so the old logger is not yet destroyed and "replacer
    // destroyed" is absent.
    EXPECT_EQ(journal.all(), (Entries{"next: start logger"}));
    CORVANE_LOG(warn, "after");
    // The replaced logger lives until a replacement that can wait for its statements.
    corvane::resetLogger();
    EXPECT_EQ(journal.all(), (Entries{"next: start logger", "next: after", "replacer destroyed", "next: stop logger",
                                      "next stopped", "next destroyed"}));
}

namespace {

// The processor time that the calling thread has spent so far.
std::chrono::nanoseconds threadCpuTime() {
#ifdef _WIN32
    FILETIME creation, exit, kernel, user;
    GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
    // Joins the two 32-bit halves of a FILETIME, which counts in units of 100 nanoseconds; hence
    // the factor of 100 below.
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // Kernel time is included, so a wait that spins through system calls would show up too.
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
}

// A host callback that takes its time: each line waits until the test lets it go.
class SlowLogger final : public corvane::Logger {
public:
    SlowLogger(corvane::test::Gate& done, std::atomic<bool>& writing) : done_(done), writing_(writing) {}
    // Level 3 also keeps the info lines of setLogger away from this logger; one of them would
    // block at the gate on the test's own thread, before anything could open it.
    int getLevel() const override { return 3; }
    void setLevel(int) override {}
    void log(int, const char*, const char*, const char*, int, const char*, ...) override { write(); }
    void log(int, const char*, const char*, const char*, int, std::ostringstream&) override { write(); }

private:
    void write() {
        // Set before the wait, so the test can tell that a line is in progress.
        writing_ = true;
        done_.wait();
    }
    corvane::test::Gate& done_;
    std::atomic<bool>& writing_;
};

}  // namespace

// A replacement waits for the lines still being written through the logger it replaces, and so does a second
// replacement that waits for the first; both sleep meanwhile instead of spinning.
TEST(LoggerSlot, ReplacementsWaitingForASlowLineSpendAlmostNoProcessorTime) {
    using namespace std::chrono_literals;
    corvane::test::Gate lineDone;
    std::atomic<bool> writing{false};
    corvane::setLogger(std::make_unique<SlowLogger>(lineDone, writing));
    std::thread writer([] { CORVANE_LOG(warn, "a slow line"); });
    // Without this wait a replacement could come before the writer has picked up the logger, and
    // there would be no line to wait for.
    ASSERT_TRUE(corvane::test::waitUntil([&] { return writing.load(); }));

    constexpr int kReplacers = 2;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    // Each thread writes only its own element, and the test reads them after the joins, so no lock
    // is needed.
    std::chrono::nanoseconds spent[kReplacers]{};
    std::vector<std::thread> replacers;
    for (int i = 0; i < kReplacers; ++i) {
        replacers.emplace_back([&, i] {
            ++started;
            // Measured on the replacing thread itself, around the call alone, so that starting the
            // thread does not count.
            const auto before = threadCpuTime();
            i == 0 ? corvane::setLogger(nullptr) : corvane::resetLogger();
            spent[i] = threadCpuTime() - before;
            ++finished;
        });
    }
    // The line takes this long once both replacements wait for it.
    const auto held = 400ms;
    ASSERT_TRUE(corvane::test::waitUntil([&] { return started.load() == kReplacers; }));
    const auto bothWaiting = std::chrono::steady_clock::now();
    // Watches for the full 400 ms and expects a timeout: neither replacement may return while the
    // line is held.
    EXPECT_FALSE(corvane::test::waitUntil([&] { return finished.load() != 0; }, held));
    EXPECT_GE(std::chrono::steady_clock::now() - bothWaiting, held);
    // Must come before the joins, as the writer and both replacers are blocked until the gate
    // opens.
    lineDone.open();
    writer.join();
    for (auto& replacer : replacers) replacer.join();
    // A tenth of 400 ms is 40 ms. A thread that spun would use processor time close to the whole
    // wait, while a sleeping one uses next to none.
    for (int i = 0; i < kReplacers; ++i) EXPECT_LT(spent[i], held / 10) << "replacer " << i;
    EXPECT_EQ(corvane::getLogger(), nullptr);
}
