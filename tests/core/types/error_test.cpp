#include <gtest/gtest.h>

#include "core/types/error.h"
#include "support/capture_logger.h"

using corvane::CorvaneError;
using corvane::CorvaneHttpError;

TEST(ErrorCategory, MessagesAreTheValueNames) {
    const auto& category = corvane::corvaneErrorCategory();
    const struct {
        int value;
        const char* message;
    } cases[] = {{0, "none"},
                 {4, "invalid_argument"},
                 {10, "lumo_file_not_found_or_not_readable"},
                 {18, "precondition_failed"},
                 {22, "opt_out"},
                 {23, "Unrecognized error code: 23"},
                 {-1, "Unrecognized error code: -1"}};
    for (auto [value, message] : cases) EXPECT_EQ(category.message(value), message) << value;
    EXPECT_STREQ(category.name(), "corvane_error");

    const auto& http = corvane::corvaneHttpErrorCategory();
    EXPECT_STREQ(http.name(), "corvane_http_error");
    EXPECT_EQ(http.message(4), "cancelled");
    EXPECT_EQ(http.message(7), "offline");
    EXPECT_EQ(http.message(8), "Unrecognized error code: 8");
}

TEST(ErrorCategory, EnumsConvertToCodesOfTheirOwnCategory) {
    const std::error_code timeout = CorvaneError::timeout;
    EXPECT_EQ(timeout.value(), 17);
    EXPECT_EQ(&timeout.category(), &corvane::corvaneErrorCategory());
    const std::error_code offline = CorvaneHttpError::offline;
    EXPECT_EQ(offline.value(), 7);
    EXPECT_EQ(&offline.category(), &corvane::corvaneHttpErrorCategory());
    EXPECT_NE(timeout, std::error_code(17, std::generic_category()));
    EXPECT_EQ(timeout, CorvaneError::timeout);
}

TEST(MakeError, ExplainsWithMessageAndCodeText) {
    const std::system_error withMessage = corvane::makeError(CorvaneError::precondition_failed, "state is not on");
    EXPECT_STREQ(withMessage.what(), "state is not on: precondition_failed");
    EXPECT_EQ(withMessage.code(), CorvaneError::precondition_failed);
    EXPECT_STREQ(corvane::makeError(CorvaneError::timeout).what(), "timeout");
}

namespace {

const corvane::LogLocation kLocation{"unknown", "src/ingest/pipeline/pipeline.cpp", "corvane::Pipeline::doPostBatch",
                                     77};

template <typename Thrower>
std::error_code classify(Thrower thrower) {
    try {
        thrower();
    } catch (...) {
        return corvane::errorFromCurrentException("pipeline", kLocation);
    }
    return {};
}

}  // namespace

TEST(ErrorFromCurrentException, ClassifiesAndLogsTheHandledException) {
    corvane::test::CaptureLogger capture;
    const std::error_code generic(5, std::generic_category());
    const struct {
        std::function<void()> thrower;
        std::error_code result;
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
