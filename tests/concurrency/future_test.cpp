#include "concurrency/future.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "concurrency/default_executor.h"
#include "concurrency/serial_queue.h"
#include "support/wait.h"

namespace {

using vexil::v1::future;
using vexil::v1::task;

// An executor that keeps the tasks it is given until the test runs or drops them.
struct HeldExecutor {
    std::vector<task<void()>>* held;
    void operator()(task<void()> work) const { held->push_back(std::move(work)); }
};

const std::error_code kCode = std::make_error_code(std::errc::timed_out);

TEST(Future, AReadyFutureHoldsItsValueAtOnce) {
    const auto ready = vexil::v1::make_ready_future(std::error_code{});
    EXPECT_TRUE(ready.is_ready());
    EXPECT_EQ(ready.result(), std::error_code{});
    EXPECT_THROW(future<std::error_code>().is_ready(), vexil::v1::future_error);
}

TEST(Future, BecomesReadyWithTheResultOnceItsTaskRan) {
    std::vector<task<void()>> held;
    const auto result = vexil::v1::async(HeldExecutor{&held}, [] { return kCode; });
    EXPECT_FALSE(result.is_ready());
    EXPECT_EQ(result.result(), std::nullopt);
    ASSERT_EQ(held.size(), 1u);
    held.front()();
    EXPECT_TRUE(result.is_ready());
    EXPECT_EQ(result.result(), kCode);
}

TEST(Future, RaisesWhatItsTaskRaised) {
    std::vector<task<void()>> held;
    const auto result =
        vexil::v1::async(HeldExecutor{&held}, []() -> std::error_code { throw std::runtime_error("flush failed"); });
    held.front()();
    EXPECT_THROW(
        {
            try {
                (void)result.is_ready();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "flush failed");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW((void)result.result(), std::runtime_error);
}

TEST(Future, ATaskDroppedUnrunBreaksItsPromise) {
    std::vector<task<void()>> held;
    const auto result = vexil::v1::async(HeldExecutor{&held}, [] { return kCode; });
    held.clear();
    try {
        (void)result.is_ready();
        FAIL() << "no broken promise";
    } catch (const vexil::v1::future_error& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(), "broken promise");
    }
}

TEST(Future, ATaskWhoseFuturesAreAllGoneNeverRunsItsCallable) {
    std::vector<task<void()>> held;
    bool ran = false;
    (void)vexil::v1::async(HeldExecutor{&held}, [&ran] {
        ran = true;
        return kCode;
    });
    held.front()();
    EXPECT_FALSE(ran);
}

TEST(Future, CarriesTheResultOfATaskRunOnASerialQueue) {
    vexil::v1::serial_queue queue(vexil::v1::detail::default_executor{});
    const auto result =
        vexil::v1::async([&queue](task<void()> work) { queue.enqueue(std::move(work)); }, [] { return kCode; });
    ASSERT_TRUE(corvane::test::waitUntil([&] { return result.is_ready(); }));
    EXPECT_EQ(result.result(), kCode);
}

TEST(FutureError, NamesItsCodes) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{1, "broken promise"}, {2, "reduction failed"}, {3, "no state"}, {4, ""}};
    for (const auto& c : cases) EXPECT_STREQ(vexil::v1::future_error(c.code).what(), c.text) << c.code;
}

}  // namespace
