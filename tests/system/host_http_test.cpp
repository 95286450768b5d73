#include <gtest/gtest.h>

#include <memory>

#include "corvane/corvane.h"
#include "fake_host.h"

using corvane::test::FakeHost;

// The host's HTTP functions need no session: they work on a library that was never initialised, and none of
// them opens a host session by itself.
TEST(HostHttp, CallbacksInstallWithoutASession) {
    FakeHost host(corvane::test::libraryEntryPoints());
    EXPECT_EQ(corvane_http_setSendRequestCallback(nullptr), 0);
    EXPECT_EQ(corvane_http_setCancelRequestCallback(nullptr), 0);
    EXPECT_EQ(corvane_http_setNewSessionCallback(nullptr), 0);
    EXPECT_EQ(corvane_http_setDeleteSessionCallback(nullptr), 0);
    EXPECT_EQ(host.sessionsOpened(), 0);
    EXPECT_EQ(host.requestCount(), 0u);
}

// Calls for a request that the library never sent are ignored, whatever the pointer: a block of one byte could
// not hold a request, so reading it would be caught.
TEST(HostHttp, EntryPointsIgnoreContextsTheyDoNotKnow) {
    FakeHost host(corvane::test::libraryEntryPoints());
    const auto foreign = std::make_unique<char>('x');
    for (void* context : {static_cast<void*>(nullptr), static_cast<void*>(foreign.get())}) {
        char buffer[CORVANE_HTTP_HEADER_SLOT_SIZE];
        uint32_t count = 7;
        uint64_t length = 7;
        uint64_t written = 7;
        const char* headers[] = {"Content-Type", "text/plain"};
        EXPECT_EQ(corvane_http_onRequestHeaders(FakeHost::kSession, buffer, 1, &count, context), 0);
        EXPECT_EQ(corvane_http_onRequestBodyLength(FakeHost::kSession, &length, context), 0);
        EXPECT_EQ(corvane_http_onRequestBody(FakeHost::kSession, 0, buffer, &written, sizeof buffer, context), 0);
        EXPECT_EQ(corvane_http_onResponseStatus(FakeHost::kSession, "HTTP/1.1 200 OK", 200, "OK", context), 0);
        EXPECT_EQ(corvane_http_onResponseHeaders(FakeHost::kSession, headers, 1, context), 0);
        EXPECT_EQ(corvane_http_onResponseBody(FakeHost::kSession, 0, "body", 4, context), 0);
        EXPECT_EQ(corvane_http_onCompletion(FakeHost::kSession, CORVANE_HTTP_ERROR_NONE, nullptr, context), 0);
        EXPECT_EQ(corvane_http_onCompletion(FakeHost::kSession, CORVANE_HTTP_ERROR_RETRIABLE, nullptr, context), 0);
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(length, 7u);
        EXPECT_EQ(written, 7u);
    }
    // Missing out-pointers are as harmless.
    EXPECT_EQ(corvane_http_onRequestHeaders(FakeHost::kSession, nullptr, 4, nullptr, foreign.get()), 0);
    EXPECT_EQ(corvane_http_onRequestBodyLength(FakeHost::kSession, nullptr, nullptr), 0);
    EXPECT_EQ(host.sessionsOpened(), 0);
}
