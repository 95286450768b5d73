#include "concurrency/task.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace {

using vexil::v1::task;

// Counts the live copies of a callable, so that a test sees every move and destruction.
template <std::size_t Padding>
struct Counted {
    explicit Counted(int* live) : live(live) { ++*live; }
    Counted(Counted&& other) noexcept : live(other.live) { ++*live; }
    ~Counted() { --*live; }
    int operator()(int x) const { return x + static_cast<int>(sizeof(padding)); }
    int* live;
    std::array<char, Padding> padding{};
};

template <typename Callable>
void expectOneLiveCopyThroughMoves() {
    int live = 0;
    {
        task<int(int)> first{Callable(&live)};
        EXPECT_EQ(live, 1);
        task<int(int)> second(std::move(first));
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a task is empty once moved from
        task<int(int)> third;
        third = std::move(second);
        EXPECT_EQ(live, 1);
        EXPECT_EQ(third(1), 1 + static_cast<int>(sizeof(Callable::padding)));
        third = nullptr;
        EXPECT_EQ(live, 0);
        third = task<int(int)>(Callable(&live));
    }
    EXPECT_EQ(live, 0);
}

TEST(Task, MovesAndDestroysItsCallableExactlyOnceWhetherStoredInlineOrOnTheHeap) {
    expectOneLiveCopyThroughMoves<Counted<8>>();    // fits the task
    expectOneLiveCopyThroughMoves<Counted<256>>();  // needs a heap block
}

TEST(Task, KeepsMoveOnlyCallablesAndRefusesToRunWhenEmpty) {
    task<std::string()> owned([text = std::make_unique<std::string>("kept")] { return *text; });
    EXPECT_EQ(owned(), "kept");

    task<void()> empty;
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty(), std::bad_function_call);
}

TEST(Task, AVoidTaskTakesOnlyCallablesThatReturnNothing) {
    auto returnsNothing = [] {};
    auto returnsInt = [] { return 1; };
    static_assert(std::is_constructible_v<task<void()>, decltype(returnsNothing)>);
    static_assert(!std::is_constructible_v<task<void()>, decltype(returnsInt)>);
    static_assert(std::is_constructible_v<task<long()>, decltype(returnsInt)>);
    static_assert(!std::is_copy_constructible_v<task<void()>>);
}

}  // namespace
