#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api_support.h"
#include "child_process.h"
#include "scenario_seed.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// How long a host may take to end once it has left a busy library, and how long an unload may take.
constexpr auto kLeaveDeadline = 5s;
constexpr long long kUnloadDeadlineMs = 5000;
constexpr auto kBusyDeadline = 60s;
constexpr int kConfigurations = 2;
#ifdef _WIN32
// The system ends the other threads of an ending process wherever they are, before the library hears of the end:
// a batch whose events were being stored again after a failed post may then be on disk twice. Nothing is lost.
constexpr bool kExitCutsThreadsShort = true;
#else
constexpr bool kExitCutsThreadsShort = false;
#endif
// Each way of leaving is tried this many times, with seeds of its own.
constexpr int kRounds = 3;

// What a host said, split into the events it stored and everything else.
struct Said {
    std::set<long long> accepted;
    std::vector<std::string> other;
};

void sort(Said& said, const std::string& line) {
    if (!line.starts_with("accepted")) {
        said.other.push_back(line);
        return;
    }
    std::istringstream numbers(line.substr(8));
    for (long long n = 0; numbers >> n;) said.accepted.insert(n);
}

// How the host leaves: it returns from main, or unloads the library that it loaded itself.
enum class Leaving { returning, unloading };

struct Case {
    Leaving leaving;
    bool flushOnStop;
};

std::string describe(const Case& c, std::uint64_t seed) {
    return std::string(c.leaving == Leaving::unloading ? "unload" : "return") +
           " flushOnStop=" + (c.flushOnStop ? "1" : "0") + " seed=" + std::to_string(seed);
}

// Runs the host of the case over `guids` until it has ended, and checks that it ended promptly and cleanly.
Said leave(const Case& c, std::uint64_t seed, const std::vector<std::string>& guids) {
    Said said;
    const bool unloads = c.leaving == Leaving::unloading;
    std::vector<std::string> arguments;
    if (unloads) {
        arguments = {std::to_string(seed), c.flushOnStop ? "1" : "0", std::to_string(1 + seed % 2)};
    } else {
        arguments = {"return", std::to_string(seed), c.flushOnStop ? "1" : "0"};
    }
    arguments.insert(arguments.end(), guids.begin(), guids.end());
    ChildProcess host(programBeside(unloads ? "unloading_host" : "leaving_host"), arguments);

    const std::string last = unloads ? "done" : "leaving";
    while (auto line = host.readLine(kBusyDeadline)) {
        if (*line == last) break;
        if (line->starts_with("unloaded ")) {
            EXPECT_LT(std::stoll(line->substr(9)), kUnloadDeadlineMs) << "the unload took " << line->substr(9) << " ms";
            continue;
        }
        sort(said, *line);
    }
    const auto code = host.wait(kLeaveDeadline);
    EXPECT_EQ(code, 0) << (code ? "ended with " + std::to_string(*code) : "still running after it left");
    for (const std::string& line : host.remainingLines()) sort(said, line);
    return said;
}

// Delivers what the hosts left in `guids`; the number of times each event arrived.
std::map<long long, int> deliver(const std::vector<std::string>& guids) {
    std::vector<std::string> arguments{"deliver"};
    arguments.insert(arguments.end(), guids.begin(), guids.end());
    ChildProcess host(programBeside("leaving_host"), arguments);
    std::map<long long, int> arrived;
    while (auto line = host.readLine(90s)) {
        if (line->starts_with("n ")) {
            ++arrived[std::stoll(line->substr(2))];
        } else {
            ADD_FAILURE() << "delivering: " << *line;
        }
    }
    EXPECT_EQ(host.wait(30s), 0) << "delivering";
    return arrived;
}

// What the hosts of the scenario stored, and what arrived of it.
struct Tally {
    int hosts = 0;
    std::size_t stored = 0;
    std::size_t delivered = 0;
    std::size_t repeated = 0;
};

// Lets the host of the case leave a busy library over fresh configurations, then delivers what it left.
void leaveAndDeliver(const Case& c, std::uint64_t seed, Tally& tally) {
    SCOPED_TRACE(describe(c, seed));
    std::vector<std::string> guids;
    for (int k = 0; k < kConfigurations; ++k) guids.push_back(freshGuid());

    const Said said = leave(c, seed, guids);
    for (const std::string& line : said.other) ADD_FAILURE() << line;
    const std::map<long long, int> arrived = deliver(guids);
    for (const long long n : said.accepted) EXPECT_TRUE(arrived.contains(n)) << "stored event " << n << " was lost";
    const bool cutShort = kExitCutsThreadsShort && c.leaving == Leaving::returning;
    for (const auto& [n, times] : arrived) {
        if (times > 1) ++tally.repeated;
        if (!cutShort) {
            EXPECT_EQ(times, 1) << "event " << n << " arrived " << times << " times";
        }
    }
    ++tally.hosts;
    tally.stored += said.accepted.size();
    tally.delivered += arrived.size();

    std::error_code ignored;
    for (const std::string& guid : guids) std::filesystem::remove_all(dataRoot() / guid, ignored);
}

// A host leaves a library that is busy: instances running, timers armed, flushes and stops on their way, posts
// that the host never answers. It either returns from main or unloads the library (and goes on running without
// it, or loads it again), with and without the flush at stop. It ends promptly with 0, no thread of the library
// runs after an unload, and a later process delivers every event that was stored with the batch flag, each once
// unless the system cut the library's threads short at the end of the process.
TEST(Leaving, ABusyLibraryLetsItsHostGoAndKeepsEveryStoredEvent) {
    useProcessHome();
    std::mt19937_64 random(scenarioSeed());
    const Case cases[] = {{Leaving::returning, false},
                          {Leaving::returning, true},
                          {Leaving::unloading, false},
                          {Leaving::unloading, true}};
    Tally tally;
    for (int round = 0; round < kRounds; ++round) {
        for (const Case& c : cases) leaveAndDeliver(c, random(), tally);
    }
    std::printf("%d hosts left, %zu events stored with the batch flag, %zu delivered (%zu of them more than once)\n",
                tally.hosts, tally.stored, tally.delivered, tally.repeated);
}

// The host unloads the library while a flush completion flushes its own instance synchronously (waiting in that
// flush as the unload begins, or called as the unload ends the flush before) and another instance, stopped with a
// callback, waits in its flush on stop, the posts of both held by the host: the unload cancels those posts, and
// the library goes only after the instance that the flush held and the stopped one, which calls back.
TEST(Leaving, AnUnloadWhileACompletionFlushesItsInstanceEndsThatInstanceFirst) {
    useProcessHome();
    for (int round = 0; round < 2 * kRounds; ++round) {
        const char* const when = round % 2 == 0 ? "waiting" : "at-unload";
        SCOPED_TRACE(when);
        const std::string guid = freshGuid();
        const std::string stoppedGuid = freshGuid();
        ChildProcess host(programBeside("unloading_host"), {"flush-in-completion", when, guid, stoppedGuid});
        std::vector<std::string> said;
        while (auto line = host.readLine(kBusyDeadline)) {
            said.push_back(*line);
            if (*line == "done") break;
        }
        const auto code = host.wait(kLeaveDeadline);
        EXPECT_EQ(code, 0) << (code ? "ended with " + std::to_string(*code) : "still running after it left");
        for (const std::string& line : host.remainingLines()) said.push_back(line);
        bool flushed = false;
        bool calledBack = false;
        bool unloaded = false;
        for (const std::string& line : said) {
            EXPECT_FALSE(line.starts_with("failed") || line.starts_with("late")) << line;
            if (line.starts_with("completion flushed ")) {
                EXPECT_FALSE(unloaded) << "the completion's flush returned after the unload";
                flushed = true;
            }
            if (line.starts_with("stop called back ")) {
                EXPECT_FALSE(unloaded) << "the stop called back after the unload";
                calledBack = true;
            }
            if (line.starts_with("unloaded ")) {
                EXPECT_LT(std::stoll(line.substr(9)), kUnloadDeadlineMs) << "the unload took " << line.substr(9);
                unloaded = true;
            }
        }
        EXPECT_TRUE(flushed) << "the completion's flush did not return";
        EXPECT_TRUE(calledBack) << "the stop did not call back";
        EXPECT_FALSE(said.empty() || said.back() != "done") << "the host did not end its run";
        std::error_code ignored;
        for (const std::string& folder : {guid, stoppedGuid}) std::filesystem::remove_all(dataRoot() / folder, ignored);
    }
}

}  // namespace
}  // namespace corvane::test
