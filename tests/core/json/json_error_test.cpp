/*
 * Checks the std::error_category behind the JSON error codes: its name, its messages and the
 * implicit conversion from the enum to std::error_code.
 */
#include <gtest/gtest.h>

#include "core/json/json_error.h"

namespace corvane {
namespace {

TEST(JsonErrorCategory, NamesItselfAndEveryCode) {
    EXPECT_STREQ(jsonErrorCategory().name(), "json_error");
    // std::error_category compares by address, so the function must return the same object on each
    // call or equal codes would compare unequal.
    EXPECT_EQ(&jsonErrorCategory(), &jsonErrorCategory());

    // Code 18 is the last with a text of its own. From 19 upwards, and for negative values, the
    // message is a fallback that includes the number.
    const struct {
        int value;
        const char* message;
    } cases[] = {
        {0, "Success"},
        {1, "The document is empty."},
        {2, "The document root must not follow by other values."},
        {8, "Incorrect hex digit after \\u escape in string."},
        {13, "Number too big to be stored in double."},
        {16, "Parsing was terminated."},
        {17, "Unspecific syntax error."},
        {18, "ExceptionThrown"},
        {19, "Unrecognized JSON error code 19"},
        {99, "Unrecognized JSON error code 99"},
        {-1, "Unrecognized JSON error code -1"},
    };
    for (const auto& [value, message] : cases) EXPECT_EQ(jsonErrorCategory().message(value), message) << value;
}

TEST(JsonErrorCategory, CodesConvertImplicitly) {
    // This compiles only while the enum is registered as an error code enum with a matching
    // make_error_code.
    const std::error_code code = JsonErrorCode::exception_thrown;
    EXPECT_EQ(code.value(), 18);
    EXPECT_EQ(&code.category(), &jsonErrorCategory());
    EXPECT_EQ(code, JsonErrorCode::exception_thrown);
}

}  // namespace
}  // namespace corvane
