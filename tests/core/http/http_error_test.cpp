#include <gtest/gtest.h>

#include "core/http/http_error.h"
#include "core/types/error.h"

namespace {

std::error_code http(int status) {
    return {status, corvane::http::httpErrorCategory()};
}

}  // namespace

TEST(HttpError, MessagesNameOnlyErrorStatuses) {
    const auto& category = corvane::http::httpErrorCategory();
    EXPECT_STREQ(category.name(), "http_error");
    const struct {
        int value;
        const char* message;
    } cases[] = {
        {0, "None"},
        {404, "NotFound"},
        {418, "ImATeapot"},
        {522, "CloudFlareConnectionTimedOut"},
        {200, "Unrecognized HTTP status code 200"},
        {420, "Unrecognized HTTP status code 420"},
        {599, "Unrecognized HTTP status code 599"},
        {-5, "Unrecognized HTTP status code -5"},
    };
    for (auto [value, message] : cases) EXPECT_EQ(category.message(value), message) << value;
    EXPECT_EQ(corvane::http::statusName(101), "SwitchingProtocls");
    EXPECT_EQ(corvane::http::statusName(200), "Ok");
    EXPECT_EQ(corvane::http::statusName(506), "");
}

TEST(HttpError, Predicates) {
    const struct {
        int status;
        bool httpError, forbidden, serverError;
    } cases[] = {
        {399, false, false, false}, {400, true, false, false}, {403, true, true, false},  {499, true, false, false},
        {500, true, false, true},   {599, true, false, true},  {600, false, false, true}, {999, false, false, true},
    };
    for (auto [status, httpError, forbidden, serverError] : cases) {
        EXPECT_EQ(corvane::http::isHttpError(http(status)), httpError) << status;
        EXPECT_EQ(corvane::http::isForbidden(http(status)), forbidden) << status;
        EXPECT_EQ(corvane::http::isServerError(http(status)), serverError) << status;
    }
    // Only codes of the http_error category count.
    for (const std::error_code other :
         {std::error_code(404, std::generic_category()), std::error_code(403, corvane::corvaneErrorCategory()),
          std::error_code(503, corvane::corvaneHttpErrorCategory())}) {
        EXPECT_FALSE(corvane::http::isHttpError(other));
        EXPECT_FALSE(corvane::http::isForbidden(other));
        EXPECT_FALSE(corvane::http::isServerError(other));
    }
}
