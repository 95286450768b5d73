/*
 * Pushes chunks out of order and checks that bytes are handed out strictly from the next unread
 * position onward.
 */
#include <gtest/gtest.h>

#include "core/transfer/transfer_response_data.h"
#include "support/capture_logger.h"

using corvane::transfer::TransferResponseData;

TEST(TransferResponseData, ReleasesChunksInPositionOrder) {
    TransferResponseData data;
    data.push(6, "ghi");
    data.push(3, "def");
    // Position 0 has not arrived, so the chunks at 3 and 6 stay held back, and an empty string
    // means nothing is ready.
    EXPECT_EQ(data.pop(), "");
    EXPECT_EQ(data.readAll(), "");
    data.push(0, "abc");
    EXPECT_EQ(data.pop(), "abc");
    EXPECT_EQ(data.nextPosition(), 3u);
    EXPECT_EQ(data.readAll(), "defghi");
    EXPECT_EQ(data.nextPosition(), 9u);
    EXPECT_EQ(data.pop(), "");
}

TEST(TransferResponseData, KeepsTheFirstChunkAtAPosition) {
    corvane::test::CaptureLogger log;
    TransferResponseData data;
    data.push(0, "");
    data.push(0, "first");
    data.push(0, "second");
    // The empty chunk does not claim position 0, so "first" is still accepted there and the one
    // logged failure belongs to "second".
    EXPECT_EQ(log.find("Failed to add response data at position: 0").size(), 1u);
    EXPECT_EQ(data.readAll(), "first");
}
