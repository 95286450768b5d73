#include "ingest/session/session.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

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

}  // namespace
}  // namespace corvane
