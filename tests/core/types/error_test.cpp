/*
 * Checks that the error enums convert to std::error_code values whose category supplies the name
 * and message text. The two categories number their values independently, so a number has meaning
 * only together with its category: 4 is invalid_argument in one and cancelled in the other.
 * makeError wraps such a code, with or without a message, in a std::system_error.
 */
#include <gtest/gtest.h>

#include "core/types/error.h"

using corvane::CorvaneError;
using corvane::CorvaneHttpError;

TEST(ErrorCategory, MessagesAreTheValueNames) {
    const auto& category = corvane::corvaneErrorCategory();
    // Numbers without a name, 23 and -1 here, must still produce text that carries the number.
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
    // Categories are compared by address because std::error_category equality is object identity;
    // the accessor has to return the same object on each call.
    EXPECT_EQ(&timeout.category(), &corvane::corvaneErrorCategory());
    const std::error_code offline = CorvaneHttpError::offline;
    EXPECT_EQ(offline.value(), 7);
    EXPECT_EQ(&offline.category(), &corvane::corvaneHttpErrorCategory());
    // Both codes hold 17, yet they differ because the comparison includes the category.
    EXPECT_NE(timeout, std::error_code(17, std::generic_category()));
    EXPECT_EQ(timeout, CorvaneError::timeout);
}

TEST(MakeError, ExplainsWithMessageAndCodeText) {
    const std::system_error withMessage = corvane::makeError(CorvaneError::precondition_failed, "state is not on");
    EXPECT_STREQ(withMessage.what(), "state is not on: precondition_failed");
    EXPECT_EQ(withMessage.code(), CorvaneError::precondition_failed);
    EXPECT_STREQ(corvane::makeError(CorvaneError::timeout).what(), "timeout");
}
