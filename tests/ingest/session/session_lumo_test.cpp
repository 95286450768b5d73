#include "ingest/session/session.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filesystem/file.h"
#include "core/filesystem/filesystem.h"
#include "core/logging/log_level.h"
#include "core/logging/logger.h"
#include "core/logging/logger_slot.h"
#include "core/types/error.h"
#include "ingest/session/session_support.h"

namespace corvane {
namespace {

constexpr const char* kMapping = "IN_a,OUT_b\nx(.*),$1\n";
constexpr const char* kOtherMapping = "IN_a,OUT_c\nx(.*),$1\n";

class SessionLumo : public ::testing::Test {
protected:
    ~SessionLumo() override {
        std::error_code ignored;
        for (const auto& guid : {guid_, other_}) {
            std::filesystem::remove_all(getDataSubfolder(guid, false).native(), ignored);
        }
    }

    int errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::system_error& e) {
            return e.code().value();
        }
        return 0;
    }

    Session& session() { return fixture_.session(); }

    test::SessionFixture fixture_;
    const std::string guid_ = test::freshGuid();
    const std::string other_ = test::freshGuid();
};

TEST_F(SessionLumo, MappingIsReadAtTheFirstConversionThatFindsIt) {
    bool matched = true;
    EXPECT_EQ(errorOf([&] { session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched); }),
              static_cast<int>(CorvaneError::lumo_file_not_found_or_not_readable));

    session().setLumoMapping(guid_, kMapping);
    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched), R"({"b":"yz"})");
    EXPECT_TRUE(matched);

    session().setLumoMapping(guid_, kOtherMapping);
    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched), R"({"b":"yz"})")
        << "the transformer keeps the mapping it read";

    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"no"})", &matched), "{}");
    EXPECT_FALSE(matched);
    EXPECT_EQ(errorOf([&] { session().lumoToIngestSDM(guid_, "[1]", &matched); }),
              static_cast<int>(CorvaneError::invalid_json));
}

TEST_F(SessionLumo, EachConfigurationConvertsByItsOwnMapping) {
    session().setLumoMapping(guid_, kMapping);
    session().setLumoMapping(other_, kOtherMapping);
    bool matched = false;
    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched), R"({"b":"yz"})");
    EXPECT_EQ(session().lumoToIngestSDM(other_, R"({"a":"xyz"})", &matched), R"({"c":"yz"})");
}

TEST_F(SessionLumo, BatchConversionWritesTheOutputFile) {
    session().setLumoMapping(guid_, kMapping);
    test::TempDir files;
    const auto input = files.path() / "in.csv";
    const auto output = files.path() / "out.csv";
    std::ofstream(input, std::ios::binary) << "a\nxyz\n";

    session().lumoBatchToIngestSDM(guid_, input.string(), output.string());
    std::ifstream in(output, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("yz"), std::string::npos) << text;

    EXPECT_EQ(errorOf([&] {
                  session().lumoBatchToIngestSDM(guid_, (files.path() / "missing.csv").string(), output.string());
              }),
              static_cast<int>(CorvaneError::invalid_argument));
}

// Runs `probe` once, on the thread that logs it, when a message holding `text` is logged.
class ProbingLogger final : public Logger {
public:
    ProbingLogger(std::string text, std::function<void()> probe) : text_(std::move(text)), probe_(std::move(probe)) {}

    int getLevel() const override { return static_cast<int>(LogLevel::trace); }
    void setLevel(int) override {}
    void log(int, const char*, const char*, const char*, int, const char* format, ...) override {
        char message[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
        seen(message);
    }
    void log(int, const char*, const char*, const char*, int, std::ostringstream& message) override {
        seen(message.str());
    }

private:
    void seen(const std::string& message) {
        if (message.find(text_) != std::string::npos && !probed_.exchange(true)) probe_();
    }

    const std::string text_;
    const std::function<void()> probe_;
    std::atomic<bool> probed_{false};
};

TEST_F(SessionLumo, OtherCallsGoOnWhileAMappingCompiles) {
    using namespace std::chrono_literals;
    session().setLumoMapping(guid_, kMapping);
    // The compiling begins right after this line. The answer is kept beyond the conversion, which a call that
    // waits for the mutex would otherwise wait for.
    std::future<std::string> answer;
    bool answeredDuringCompile = false;
    const auto previous = exchangeLogger(std::make_shared<ProbingLogger>("Update mapping for configGuid=" + guid_, [&] {
        answer = std::async(std::launch::async, [&] { return session().getSessionGuid(); });
        answeredDuringCompile = answer.wait_for(10s) == std::future_status::ready;
    }));
    bool matched = false;
    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched), R"({"b":"yz"})");
    exchangeLogger(previous);
    EXPECT_TRUE(answeredDuringCompile);
}

TEST_F(SessionLumo, OtherCallsGoOnWhileAMappingIsWrittenToTheDisk) {
    using namespace std::chrono_literals;
    std::future<std::string> answer;
    bool answeredDuringSync = false;
    // The writer waits for the disk here; a call that waits for a lock the writer holds is not answered meanwhile.
    setFileFaultInjector([&](FileOperation operation, const Path&, std::uint64_t) {
        if (operation == FileOperation::sync && !answer.valid()) {
            answer = std::async(std::launch::async, [&] { return session().getSessionGuid(); });
            answeredDuringSync = answer.wait_for(10s) == std::future_status::ready;
        }
        return std::error_code();
    });
    session().setLumoMapping(guid_, kMapping);
    setFileFaultInjector({});
    EXPECT_TRUE(answer.valid()) << "the mapping was not synced to the disk";
    EXPECT_TRUE(answeredDuringSync);
}

// Counts the mappings read for each configuration, from the line that each read begins with.
class FetchCounter final : public Logger {
public:
    int getLevel() const override { return static_cast<int>(LogLevel::trace); }
    void setLevel(int) override {}
    void log(int, const char*, const char*, const char*, int, const char*, ...) override {}
    void log(int, const char*, const char*, const char*, int, std::ostringstream& message) override {
        constexpr std::string_view kFetch = "Fetch mapping for configGuid=";
        const std::string text = message.str();
        if (!text.starts_with(kFetch)) return;
        std::lock_guard lock(mutex_);
        ++fetches_[text.substr(kFetch.size())];
    }
    int fetchesOf(const std::string& guid) {
        std::lock_guard lock(mutex_);
        return fetches_[guid];
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> fetches_;
};

// The first conversions of one configuration on many threads read and compile its mapping once: the others wait
// for it. Those of another configuration go on beside them, with their own single compile.
TEST_F(SessionLumo, FirstConversionsOnManyThreadsCompileEachMappingOnce) {
    constexpr int kThreads = 16;
    std::string mapping = "IN_a,OUT_b\n";
    for (int rule = 0; rule < 20'000; ++rule) mapping += "z" + std::to_string(rule) + "(a|b)?,t\n";
    mapping += "x(.*),$1\n";
    session().setLumoMapping(guid_, mapping);
    session().setLumoMapping(other_, mapping);
    const auto counter = std::make_shared<FetchCounter>();
    const auto previous = exchangeLogger(counter);
    std::vector<std::string> results(kThreads);
    {
        // Every thread arrives before any converts.
        std::mutex startMutex;
        std::condition_variable started;
        int waiting = kThreads;
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                {
                    std::unique_lock lock(startMutex);
                    if (--waiting == 0) started.notify_all();
                    started.wait(lock, [&] { return waiting == 0; });
                }
                bool matched = false;
                results[i] = session().lumoToIngestSDM(i % 4 == 0 ? other_ : guid_, R"({"a":"xyz"})", &matched);
            });
        }
    }
    exchangeLogger(previous);
    for (const auto& result : results) EXPECT_EQ(result, R"({"b":"yz"})");
    EXPECT_EQ(counter->fetchesOf(guid_), 1);
    EXPECT_EQ(counter->fetchesOf(other_), 1);
}

// A read that fails is the answer of every conversion that waited for it, and nothing is kept: the next one
// reads the file again.
TEST_F(SessionLumo, ConversionsThatWaitedForAFailedReadFailAlike) {
    std::vector<int> errors(8);
    {
        std::vector<std::jthread> threads;
        for (auto& error : errors) {
            threads.emplace_back([&] {
                bool matched = false;
                error = errorOf([&] { session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched); });
            });
        }
    }
    for (const int error : errors)
        EXPECT_EQ(error, static_cast<int>(CorvaneError::lumo_file_not_found_or_not_readable));
    session().setLumoMapping(guid_, kMapping);
    bool matched = false;
    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched), R"({"b":"yz"})");
}

}  // namespace
}  // namespace corvane
