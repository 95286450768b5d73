/*
 * Runs a DefaultLogger on a real folder of its own for each test and checks the files it leaves
 * and the clean-ups it reports. The fixture redirects the cache home, collects the reports under a
 * mutex, and offers helpers to make aged files and read lines back. Settings and clean-ups take
 * effect on the logger's engine, so the tests wait for a report or a change in the folder before
 * they compare. Some tests also install the logger as the library's own with exchangeLogger, so
 * that the lines of a clean-up land in the files being cleaned, and put the previous one back
 * before they end.
 */
#include "core/logfile/default_logger.h"

#include "cache_home.h"
#include "core/filesystem/file.h"
#include "core/filesystem/filesystem.h"
#include "core/logging/log.h"
#include "core/logging/log_level.h"
#include "core/logging/logger_slot.h"
#include "support/capture_logger.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr const char* kLogModule = "test";
constexpr int kInfo = static_cast<int>(LogLevel::info);
// 90 * 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t kNinetyDaysMs = 7776000000;
// Far more than these tests write, so that as a folder limit it keeps size from causing a
// deletion.
constexpr std::uint64_t kGiB = 1073741824;

// What one call of the report callback brought. The byte count is the size of the folder before
// anything was deleted, so an Expire and an Overflow from one clean-up carry the same number.
struct Report {
    std::string reason;
    std::uint64_t count;
    std::uint64_t folderBytes;
    bool operator==(const Report&) const = default;
};

// Lets a failed comparison print a report as, for example, Expire/3/60.
std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << r.reason << "/" << r.count << "/" << r.folderBytes;
}

class DefaultLoggerTest : public ::testing::Test {
protected:
    // The callback keeps a pointer to the fixture, so the logger must be gone before the fixture
    // is. The tests ensure this by holding it in a local variable.
    std::unique_ptr<DefaultLogger> makeLogger() {
        return std::make_unique<DefaultLogger>(kInfo,
                                               [this](std::string reason, std::uint64_t count, std::uint64_t bytes) {
                                                   std::lock_guard lock(mutex_);
                                                   reports_.push_back({std::move(reason), count, bytes});
                                               });
    }

    // Returns a copy, so that the caller can compare it without the lock while further reports
    // arrive.
    std::vector<Report> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    bool waitForReports(std::size_t count) {
        // Accepts more reports than asked for; a test that needs an exact number compares the list
        // afterwards.
        return test::waitUntil([&] { return reports().size() >= count; });
    }

    // Asked anew on each call, because a test may set up another CacheHome for each of its cases
    // and the folder moves with it.
    fs::path folder() const { return Filesystem::getCachePath(false).native(); }

    void makeFile(const std::string& name, std::uint64_t size, system_clock::duration age) {
        const fs::path path = folder() / name;
        // The stream is a temporary that closes at the end of this statement. Setting the time has
        // to come after it, or the write would replace the age.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }

    // A set makes the comparison independent of the order in which the directory is listed.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder())) found.insert(entry.path().filename().string());
        return found;
    }

    static void logLine(Logger& logger, const std::string& message) {
        logger.log(kInfo, "test", "corvane::test", "default_logger_test.cpp", 1, "%s", message.c_str());
    }

    std::uint64_t folderBytes() const {
        std::uint64_t total = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder(), error)) {
            // A clean-up may delete the file between the listing and this call; such a file is
            // left out of the sum.
            std::error_code gone;
            const auto size = entry.file_size(gone);
            if (!gone) total += size;
        }
        return total;
    }

    // A file that cannot be opened gives no lines rather than an error.
    std::vector<std::string> linesOf(const std::string& name) const {
        std::ifstream in(folder() / name, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The folder is redirected before the test body can create a logger, which makes its folder on
    // construction.
    test::CacheHome home;
    test::CaptureLogger capture{LogLevel::trace};

private:
    // Guards the reports, which arrive on the logger's engine.
    std::mutex mutex_;
    std::vector<Report> reports_;
};

TEST_F(DefaultLoggerTest, TheFirstLineOpensAFileButCleansNothingUntilStarted) {
    const auto logger = makeLogger();
    EXPECT_TRUE(fs::is_directory(folder()));
    // The log folder lies two levels below the redirected base.
    EXPECT_TRUE(fs::equivalent(folder().parent_path().parent_path(), home.base()));
    EXPECT_TRUE(names().empty());
    // Drops what was logged during construction, so that the search at the end sees the effects of
    // the first line alone.
    capture.clear();

    logLine(*logger, "first");
    const auto files = names();
    ASSERT_EQ(files.size(), 1u);
    const std::string file = *files.begin();
    EXPECT_EQ(file.rfind("corvane-", 0), 0u);
    // The name contains the time of its creation, so its length is compared with that of a sample.
    EXPECT_EQ(file.size(), std::string("corvane-2023-07-18_09-15-02.log").size());
    ASSERT_EQ(linesOf(file).size(), 1u);
    EXPECT_NE(linesOf(file)[0].find(": info: test: first (corvane::test.default_logger_test.cpp.1)"),
              std::string::npos);
    const auto records = capture.lines();
    EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const auto& r) {
        return r.message.find("schedule task") != std::string::npos;
    })) << "no clean-up may be scheduled before start";
}

TEST_F(DefaultLoggerTest, WritesQuotedTextsAsUtf8WithoutNuls) {
    const auto logger = makeLogger();
    // FF and FE never occur in UTF-8, and C0 80 is an overlong form of NUL that UTF-8 forbids.
    // Each of the four bytes turns into a replacement character, while the valid pair C3 A9 stays.
    logLine(*logger, "invalid json=\xFF\xFE\xC0\x80 \xC3\xA9");
    // The length 9 covers the seven characters of body={}, the NUL and the A.
    std::ostringstream quoted(std::string("body={}\0A", 9));
    logger->log(kInfo, "test", "corvane::test", "default_logger_test.cpp", 2, quoted);
    const auto files = names();
    ASSERT_EQ(files.size(), 1u);
    const auto lines = linesOf(*files.begin());
    ASSERT_EQ(lines.size(), 2u);
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_NE(lines[0].find(": info: test: invalid json=" + r + r + r + r + " \xC3\xA9 ("), std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(": info: test: body={}\\u0000A (corvane::test.default_logger_test.cpp.2)"))
        << lines[1];
    EXPECT_EQ(lines[1].find('\0'), std::string::npos);
}

TEST_F(DefaultLoggerTest, CleanUpDeletesForAgeThenForFolderSize) {
    struct File {
        const char* name;
        system_clock::duration age;
        std::uint64_t size;
    };
    // Age goes first, then the oldest go until the folder is within its limit. In the last case
    // 170 bytes lose 20 to age, and the remaining 150 lose f1, which leaves 100; being equal to
    // the limit is enough. In the second case 150 bytes shrink to 90 by two files of 30.
    const struct {
        const char* title;
        std::vector<File> files;
        std::uint64_t folderSizeLimit;
        std::set<std::string> kept;
        std::vector<Report> reports;
    } cases[] = {
        {"all expired",
         {{"a", days(100), 10}, {"b", days(200), 20}, {"c", days(300), 30}},
         kGiB,
         {},
         {{"Expire", 3, 60}}},
        {"oldest beyond the limit",
         {{"n1", hours(5), 30}, {"n2", hours(4), 30}, {"n3", hours(3), 30}, {"n4", hours(2), 30}, {"n5", hours(1), 30}},
         100,
         {"n3", "n4", "n5"},
         {{"Overflow", 2, 150}}},
        {"equal ages by name",
         {{"c", hours(1), 30}, {"a", hours(1), 30}, {"b", hours(1), 30}},
         40,
         {"c"},
         {{"Overflow", 2, 90}}},
        {"both kinds",
         {{"old1", days(100), 10},
          {"old2", days(95), 10},
          {"f1", hours(3), 50},
          {"f2", hours(2), 50},
          {"f3", hours(1), 50}},
         100,
         {"f2", "f3"},
         {{"Expire", 2, 170}, {"Overflow", 1, 170}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A folder for this case alone; it must exist before the logger, and the logger before the
        // files, since the logger creates the folder they go into.
        const test::CacheHome caseHome;
        const auto logger = makeLogger();
        for (const auto& file : c.files) makeFile(file.name, file.size, file.age);
        // The reports of earlier cases stay in the fixture's list, so this case compares what
        // follows them.
        const auto before = reports().size();

        // The arguments are the prefix of file names, the size at which a new file begins, the
        // limit of the folder and the retention in milliseconds. They are set before start so that
        // the first clean-up already works with them.
        logger->configure({"corvane", 104857600, c.folderSizeLimit, kNinetyDaysMs});
        logger->start();
        ASSERT_TRUE(waitForReports(before + c.reports.size()));
        const auto all = reports();
        EXPECT_EQ(std::vector(all.begin() + before, all.end()), c.reports);
        // Relies on the reports arriving after the files are deleted.
        EXPECT_EQ(names(), c.kept);
    }
}

TEST_F(DefaultLoggerTest, AnEntryWhoseSizeCannotBeReadCountsAsEmpty) {
    // A folder has no file size; the listing still reports it.
    const auto logger = makeLogger();
    makeFile("f1", 60, hours(5));
    makeFile("f2", 60, hours(4));
    fs::create_directory(folder() / "sub");

    logger->configure({"corvane", 104857600, 60, kNinetyDaysMs});
    logger->start();
    ASSERT_TRUE(waitForReports(1));
    // The two files make 120 bytes and the folder adds none. Deleting f1, the older one, brings
    // the sum to 60, which meets the limit, so the newer sub is not touched.
    EXPECT_EQ(reports(), (std::vector<Report>{{"Overflow", 1, 120}}));
    EXPECT_EQ(names(), (std::set<std::string>{"f2", "sub"}));
}

TEST_F(DefaultLoggerTest, AnEntryWhoseAgeCannotBeReadCountsAsExpired) {
    const auto logger = makeLogger();
    makeFile("f1", 30, hours(1));
    try {
        // The link points to nothing, so reading its time fails. Its size cannot be read either,
        // which is why the report shows just the 30 bytes of f1.
        fs::create_symlink(folder() / "gone", folder() / "dangling");
    } catch (const fs::filesystem_error&) {
        // Creating links can be forbidden, for example to ordinary Windows users; that is no
        // failure of the logger.
        GTEST_SKIP() << "no symbolic links here";
    }

    logger->configure({"corvane", 104857600, kGiB, kNinetyDaysMs});
    logger->start();
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports(), (std::vector<Report>{{"Expire", 1, 30}}));
    EXPECT_EQ(names(), std::set<std::string>{"f1"});
}

TEST_F(DefaultLoggerTest, TheFileBeingWrittenSurvivesEveryCleanUp) {
    const auto logger = makeLogger();
    logLine(*logger, "before");
    const std::string current = *names().begin();
    const auto currentSize = fs::file_size(folder() / current);
    // Makes the open file old enough to expire, so that it is spared for being in use and not for
    // its age.
    fs::last_write_time(folder() / current, fs::file_time_type::clock::now() - days(100));
    makeFile("old", 10, days(100));
    makeFile("fresh", 10, hours(1));

    // Everything is expired or beyond a limit of nothing.
    logger->configure({"corvane", 104857600, 0, kNinetyDaysMs});
    logger->start();
    ASSERT_TRUE(waitForReports(2));
    // The file in use counts towards the folder's size but not among the deleted: old goes for its
    // age and fresh for the limit of 0, one file each.
    EXPECT_EQ(reports(), (std::vector<Report>{{"Expire", 1, currentSize + 20}, {"Overflow", 1, currentSize + 20}}));
    EXPECT_EQ(names(), std::set<std::string>{current});

    logLine(*logger, "after");
    // Both lines in one file show that writing went on where it stopped, without a new file.
    EXPECT_EQ(linesOf(current).size(), 2u);
}

TEST_F(DefaultLoggerTest, ANewPrefixNamesOnlyFilesBegunAfterIt) {
    const auto logger = makeLogger();
    logLine(*logger, "first");
    const std::string first = *names().begin();

    logger->configure({"app", 0, kGiB, kNinetyDaysMs});
    // The new settings apply at some later moment on the engine, so lines are written until one
    // begins a file with the new prefix. The rotation size of 0 makes each line begin a file,
    // which shows the change at once.
    ASSERT_TRUE(test::waitUntil([&] {
        logLine(*logger, "more");
        const auto files = names();
        return std::any_of(files.begin(), files.end(), [](const auto& n) { return n.rfind("app-", 0) == 0; });
    }));
    // The earlier file is neither renamed nor removed.
    ASSERT_TRUE(names().count(first));
    EXPECT_NE(linesOf(first).front().find("first"), std::string::npos);
}

TEST_F(DefaultLoggerTest, APrefixWithAPathSeparatorIsIgnored) {
    for (const char* prefix : {"../escape", "sub/dir", "sub\\dir", "C:drive"}) {
        SCOPED_TRACE(prefix);
        const test::CacheHome caseHome;
        const auto logger = makeLogger();
        // Without this the warning about the previous prefix would end the wait below too early.
        capture.clear();

        logger->configure({prefix, 0, kGiB, kNinetyDaysMs});
        ASSERT_TRUE(test::waitUntil([&] {
            const auto records = capture.lines();
            return std::any_of(records.begin(), records.end(), [](const auto& r) {
                return r.level == static_cast<int>(LogLevel::warn) && r.module == "log";
            });
        }));
        // The other settings still apply: with a rotation size of 0 every line begins a file.
        ASSERT_TRUE(test::waitUntil([&] {
            logLine(*logger, "line");
            return names().size() >= 2;
        }));
        for (const auto& name : names()) EXPECT_EQ(name.rfind("corvane-", 0), 0u) << name;
        // Walks the whole base and not just the log folder, as a prefix such as ../escape would
        // put its file beside that folder.
        for (const auto& entry : fs::recursive_directory_iterator(caseHome.base())) {
            if (!entry.is_directory()) {
                EXPECT_EQ(entry.path().parent_path(), folder()) << entry.path();
            }
        }
    }
}

TEST_F(DefaultLoggerTest, ACleanUpNeverCausesAnother) {
    const std::shared_ptr<DefaultLogger> logger = makeLogger();
    // At debug the listing writes a line for each entry: with 40 entries and small files, a clean-up's own lines
    // fill files of their own.
    for (int i = 0; i < 40; ++i) makeFile("old-" + std::to_string(100 + i), 10, hours(i + 1));
    makeFile("expired", 10, days(100));
    makeFile("sixty-days", 10, days(60));
    logger->setLevel(static_cast<int>(LogLevel::debug));
    logger->configure({"corvane", 4096, kGiB, kNinetyDaysMs});
    // From here on the library's own lines, those of the clean-up included, are written by the
    // logger under test.
    const std::shared_ptr<Logger> previous = exchangeLogger(logger);
    // Counts clean-ups by the line that each listing writes for the file old-100, which is never
    // deleted. The blank after the name ends the match there.
    const auto listings = [&] {
        std::size_t count = 0;
        for (const auto& name : names()) {
            for (const auto& line : linesOf(name))
                count += line.find("found child: name=old-100 ") != std::string::npos;
        }
        return count;
    };

    logger->start();
    ASSERT_TRUE(waitForReports(1));
    // Whatever that clean-up scheduled is queued by now; a clean-up under a shorter retention comes after it, and
    // is the first to delete the sixty-day file.
    logger->configure({"corvane", 4096, kGiB, kNinetyDaysMs / 3});
    const bool reported = waitForReports(2);
    // The previous logger goes back before the first check that can leave the test, so a failure
    // does not leave this one installed.
    exchangeLogger(previous);
    ASSERT_TRUE(reported);
    // The first clean-up deletes expired and the second sixty-days, one file each.
    for (const Report& report : reports()) EXPECT_EQ(report.reason + "/" + std::to_string(report.count), "Expire/1");
    // The 40 old files remain, so more than 41 names means at least two files of log lines.
    // Otherwise no file would have been filled and the test would prove nothing.
    EXPECT_GT(names().size(), 41u) << "the listings filled no file";
    EXPECT_EQ(listings(), 2u);
}

TEST_F(DefaultLoggerTest, TheLinesOfTheEngineThatRunsACleanUpBeginNoFurtherOne) {
    const std::shared_ptr<DefaultLogger> logger = makeLogger();
    // At trace the engine writes a line as it runs each task, and with a rotation size of 0 every line begins a
    // file: were that file to schedule a clean-up, the clean-ups would never end.
    logger->setLevel(static_cast<int>(LogLevel::trace));
    logger->configure({"corvane", 0, kGiB, kNinetyDaysMs});
    const std::shared_ptr<Logger> previous = exchangeLogger(logger);
    logger->start();
    logLine(*logger, "line");
    const bool settled = test::settles([&] { return names().size(); }, milliseconds(500), seconds(5));
    const std::size_t files = names().size();
    exchangeLogger(previous);
    EXPECT_TRUE(settled) << files << " files";
    // The bound is generous: a few files from starting up are fine, an endless series is not.
    EXPECT_LT(files, 20u);
}

// The session stores each report as an event, which writes lines on the clean-up's thread: at small sizes they
// begin files. Those files start no further report, yet the folder makes room for them once more, so that it
// rests within its limit when nothing else is written.
TEST_F(DefaultLoggerTest, TheFilesThatAReportBeginsAreCleanedUpOnceWithoutAReportOfTheirOwn) {
    const struct {
        std::uint64_t rotationSize;
        std::uint64_t folderSize;
        LogLevel level;
    } cases[] = {{500, 3000, LogLevel::trace}, {1000, 6000, LogLevel::debug}, {0, 100000, LogLevel::trace}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotationSize << ", folder " << c.folderSize << ", level "
                                        << static_cast<int>(c.level));
        const test::CacheHome caseHome;
        // Declared before the logger, whose callback counts in it, so that it is destroyed later.
        // Inside this loop it hides the fixture's function of the same name.
        std::atomic<int> reports{0};
        const auto logger = std::make_shared<DefaultLogger>(
            static_cast<int>(c.level), [&](const std::string&, std::uint64_t, std::uint64_t) {
                ++reports;
                // Stands for the storing of an event: a hundred lines written from inside the
                // callback, enough to begin files at these sizes.
                for (int i = 0; i < 100; ++i) CORVANE_LOG(info, "storing the report's event: step=%d", i);
            });
        logger->configure({"corvane", c.rotationSize, c.folderSize, kNinetyDaysMs});
        const std::shared_ptr<Logger> previous = exchangeLogger(logger);
        // Lines before the start begin files but clean nothing up; these take the folder past its limit.
        const std::string filler(100, 'x');
        // Counts the filler text alone. The line in the file is longer by its time, level and
        // place, so the folder is certain to pass the limit: for 3000 it takes 31 lines of 100
        // characters.
        for (std::uint64_t bytes = 0; bytes <= c.folderSize; bytes += filler.size()) logLine(*logger, filler);
        logger->start();
        const bool settled = test::settles([&] { return folderBytes(); }, milliseconds(500), seconds(30));
        const std::uint64_t bytes = folderBytes();
        const std::size_t files = names().size();
        exchangeLogger(previous);
        EXPECT_TRUE(settled);
        EXPECT_LE(bytes, c.folderSize) << files << " files";
        // The files begun by the callback are cleaned up as well, but that must not call the
        // callback again.
        EXPECT_EQ(reports, 1);
    }
}

TEST_F(DefaultLoggerTest, AFullDiskLeavesNoPileOfFilesAndTakesLinesAgainOnceThereIsRoom) {
    const auto logger = makeLogger();
    logger->start();
    logLine(*logger, "before");
    const std::string current = *names().begin();
    // Atomic, because the injector may read it on another thread than the one that changes it.
    std::atomic<bool> full{true};
    setFileFaultInjector([&](FileOperation operation, const Path& path, std::uint64_t) -> std::error_code {
        // Only writes to files directly in the log folder fail; an empty code lets any other
        // operation go ahead.
        if (operation != FileOperation::write || !full || path.native().parent_path() != folder()) return {};
        return std::make_error_code(std::errc::no_space_on_device);
    });
    // Removes the injector on every way out of the test, a failed assertion included. It is
    // declared after full and so runs before full is destroyed, which the injector refers to.
    struct RemoveInjector {
        ~RemoveInjector() { setFileFaultInjector({}); }
    } removeInjector;
    capture.clear();

    for (int i = 0; i < 200; ++i) logLine(*logger, "lost " + std::to_string(i));
    // The 200 lines are lost, but none of them may leave a new file behind.
    EXPECT_EQ(names(), std::set<std::string>{current});
    EXPECT_TRUE(capture.find("schedule task").empty()) << "a clean-up for a line written on a full disk";

    full = false;
    // The first line after the disk has room again need not be the one that gets through, so lines
    // are written until one reaches the file.
    ASSERT_TRUE(test::waitUntil([&] {
        logLine(*logger, "kept");
        return linesOf(current).size() > 1;
    }));
    EXPECT_EQ(names(), std::set<std::string>{current});
    EXPECT_NE(linesOf(current).back().find("kept"), std::string::npos);
}

TEST_F(DefaultLoggerTest, LinesFromManyThreadsStayWhole) {
    const auto logger = makeLogger();
    logger->configure({"corvane", 2000, kGiB, kNinetyDaysMs});
    logger->start();
    // The configuration takes effect on the logger's engine; lines before it go to one large file.
    std::size_t warmUpLines = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        // The number makes each message unique, which the comparison of lines with distinct
        // messages below depends on.
        logLine(*logger, "warm-up " + std::to_string(warmUpLines++));
        return names().size() > 1;
    }));
    const std::size_t filesBefore = names().size();
    constexpr int kThreads = 4;
    constexpr int kLines = 250;
    {
        // A jthread joins when it is destroyed, so at the end of this block all lines have been
        // written and the files can be read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value, as the loop changes t while the threads run.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i)
                    logLine(*logger, "thread " + std::to_string(t) + " line " + std::to_string(i));
            });
        }
    }
    std::set<std::string> messages;
    std::size_t lines = 0;
    for (const auto& name : names()) {
        for (const auto& line : linesOf(name)) {
            ++lines;
            const auto begin = line.find(": test: ");
            const auto end = line.rfind(" (corvane::test.default_logger_test.cpp.1)");
            ASSERT_NE(begin, std::string::npos) << line;
            ASSERT_NE(end, std::string::npos) << line;
            // 8 is the length of ": test: ", so what remains is the message between the module and
            // the place.
            messages.insert(line.substr(begin + 8, end - begin - 8));
        }
    }
    // Equal counts mean that no line was lost or broken in two: the warm-up lines plus 4 * 250.
    EXPECT_EQ(lines, warmUpLines + kThreads * kLines);
    // As many distinct messages as lines, so none was written twice in place of another.
    EXPECT_EQ(messages.size(), warmUpLines + kThreads * kLines);
    // The threads must have gone through at least one change of file, or the test would not cover
    // it.
    EXPECT_GT(names().size(), filesBefore);
}

}  // namespace
}  // namespace corvane
