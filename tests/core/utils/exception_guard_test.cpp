/*
 * Checks how the guards turn exceptions into results and log lines. exceptionToCorvaneError yields
 * an int, exceptionSafeWrapper swallows the exception or returns a given fallback, and
 * errorFromCurrentException classifies the exception being handled in a catch block. The first two
 * share the table from cases(), where an empty message marks the body that does not throw. The
 * third is reached through classify(), which supplies the catch block and a fixed log location.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "support/capture_logger.h"

using corvane::CorvaneError;

namespace {

// Stands for any category other than corvane_error.
class StatusCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "http_error"; }
    std::string message(int) const override { return "NotFound"; }
};
// A std::error_code refers to its category without owning it, so this object must outlive the
// codes built from it; namespace scope ensures that.
const StatusCategory statusCategory;

struct Case {
    std::function<void()> body;
    int result;
    std::string message;  // the guard's log line
};

// A code of the corvane_error category passes its number through, so opt_out gives 22. Any other
// exception gives 1: the 404 of a foreign category is not exported, though the log line still
// shows it. A system_error carrying none gives 0 like a normal return, and only the log line tells
// the two apart.
std::vector<Case> cases() {
    const std::error_code notFound(404, statusCategory);
    return {
        {[] {}, 0, ""},
        {[] { throw corvane::makeError(CorvaneError::opt_out, "opted out"); }, 22,
         "exception opted out: opt_out corvane_error:22"},
        {[notFound] { throw std::system_error(notFound, "answer"); }, 1, "exception answer: NotFound http_error:404"},
        {[] { throw std::system_error(CorvaneError::none); }, 0, "exception none corvane_error:0"},
        {[] { throw std::runtime_error("boom"); }, 1, "exception boom"},
        {[] { throw 42; }, 1, "unknown exception"},
    };
}

}  // namespace

TEST(ExceptionGuard, ExportResultAndLogLine) {
    corvane::test::CaptureLogger capture;
    for (const Case& c : cases()) {
        // The cases share one logger, so it is emptied first to let the count below cover this
        // case alone.
        capture.clear();
        EXPECT_EQ(corvane::exceptionToCorvaneError(c.body), c.result) << c.message;
        const auto lines = capture.lines();
        if (c.message.empty()) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // A fatal check, because reading lines[0] from an empty list would be undefined behaviour.
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_EQ(lines[0].message, c.message);
        EXPECT_EQ(lines[0].level, 2);
        EXPECT_EQ(lines[0].module, "utils");
        EXPECT_EQ(lines[0].function, "corvane::exceptionToCorvaneError");
        EXPECT_EQ(lines[0].file, "exception_guard.cpp");
    }
}

TEST(ExceptionGuard, IntBodiesKeepTheirResult) {
    // A returned int is passed on as it is, so 13 from a body looks the same to the caller as an
    // error with that number.
    EXPECT_EQ(corvane::exceptionToCorvaneError([] { return 13; }), 13);
    EXPECT_EQ(corvane::exceptionToCorvaneError([]() -> int { throw corvane::makeError(CorvaneError::timeout); }), 17);
}

TEST(ExceptionGuard, SafeWrapperSwallowsAndFallsBack) {
    corvane::test::CaptureLogger capture;
    for (const Case& c : cases()) {
        capture.clear();
        EXPECT_NO_THROW(corvane::exceptionSafeWrapper(c.body));
        // The fallback is the empty code while the body ends by returning timeout, so the result
        // shows which path ran: timeout means the body finished, empty means it threw.
        EXPECT_EQ(corvane::exceptionSafeWrapper(std::error_code{},
                                                [&] {
                                                    c.body();
                                                    return std::error_code(CorvaneError::timeout);
                                                }),
                  c.message.empty() ? std::error_code(CorvaneError::timeout) : std::error_code{});
        const auto lines = capture.lines();
        // The body ran twice above, once through each form of the wrapper, so a throwing case
        // leaves two identical lines.
        ASSERT_EQ(lines.size(), c.message.empty() ? 0u : 2u) << c.message;
        for (const auto& line : lines) {
            EXPECT_EQ(line.message, c.message);
            EXPECT_EQ(line.function, "corvane::exceptionSafeWrapper");
        }
    }
    // The thrown 0 is not mistaken for a result; the fallback 1 is returned.
    EXPECT_EQ(corvane::exceptionSafeWrapper(1, []() -> int { throw 0; }), 1);
}

TEST(ExceptionGuard, ResultsAreTheSameWithoutLogging) {
    EXPECT_EQ(corvane::exceptionToCorvaneError([] { throw corvane::makeError(CorvaneError::opt_out); }), 22);
    // At this level the guard's line is filtered out, while the result stays 1.
    corvane::test::CaptureLogger capture(corvane::LogLevel::always);
    EXPECT_EQ(corvane::exceptionToCorvaneError([] { throw std::runtime_error("x"); }), 1);
    EXPECT_TRUE(capture.lines().empty());
}

namespace {

// The first field comes back as the last word of each expected message, and the path is logged as
// its last component, pipeline.cpp.
const corvane::LogLocation kLocation{"unknown", "src/ingest/pipeline/pipeline.cpp", "corvane::Pipeline::doPostBatch",
                                     77};

template <typename Thrower>
std::error_code classify(Thrower thrower) {
    try {
        thrower();
    } catch (...) {
        // Has to be called inside the handler, since the exception is current only while it is
        // being handled.
        return corvane::errorFromCurrentException("pipeline", kLocation);
    }
    return {};
}

}  // namespace

TEST(ErrorFromCurrentException, ClassifiesAndLogsTheHandledException) {
    corvane::test::CaptureLogger capture;
    // Unlike exceptionToCorvaneError, which reduces a foreign category to 1, this function keeps
    // the code, so generic 5 comes back unchanged. Exceptions that carry no code become
    // CorvaneError::unknown.
    const std::error_code generic(5, std::generic_category());
    const struct {
        std::function<void()> thrower;
        std::error_code result;
        // The text of a generic code depends on the platform's library, so that case builds its
        // expected line from generic.message().
        std::string message;
    } cases[] = {
        {[] { throw corvane::makeError(CorvaneError::precondition_failed, "state is not on"); },
         CorvaneError::precondition_failed, "exception state is not on: precondition_failed corvane_error:18 unknown"},
        {[&] { throw std::system_error(generic, "io"); }, generic,
         "exception io: " + generic.message() + " generic:5 unknown"},
        {[] { throw std::runtime_error("boom"); }, CorvaneError::unknown, "exception boom unknown"},
        {[] { throw 7; }, CorvaneError::unknown, "unknown exception unknown"},
    };
    for (const auto& c : cases) {
        capture.clear();
        EXPECT_EQ(classify(c.thrower), c.result) << c.message;
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_EQ(lines[0].message, c.message);
        EXPECT_EQ(lines[0].level, 2);
        EXPECT_EQ(lines[0].module, "pipeline");
        EXPECT_EQ(lines[0].function, "corvane::Pipeline::doPostBatch");
        EXPECT_EQ(lines[0].file, "pipeline.cpp");
        EXPECT_EQ(lines[0].line, 77);
    }
}

TEST(ErrorFromCurrentException, LogsNothingBelowErrorOrWithoutALogger) {
    EXPECT_EQ(classify([] { throw 1; }), CorvaneError::unknown);
    corvane::test::CaptureLogger capture(corvane::LogLevel::always);
    EXPECT_EQ(classify([] { throw std::runtime_error("x"); }), CorvaneError::unknown);
    EXPECT_TRUE(capture.lines().empty());
}
