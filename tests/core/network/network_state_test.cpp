/*
 * Checks the printed names of network states, including a value without a name, and that the
 * online flag returns what was last set.
 */
#include "core/network/network_state.h"
#include "core/network/online_flag.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane {
namespace {

TEST(NetworkState, ReadsAsItsName) {
    const struct {
        int value;
        const char* text;
    } cases[] = {{0, "offline"}, {1, "online"}, {7, "(unknown)"}};
    for (auto [value, text] : cases) {
        std::ostringstream out;
        out << static_cast<NetworkState>(value);
        EXPECT_EQ(out.str(), text) << value;
    }
}

TEST(OnlineFlag, HoldsWhatWasLastSet) {
    for (bool value : {true, false, true}) {
        setOnline(value);
        // Starts as the opposite, so a call that leaves its argument untouched fails.
        bool online = !value;
        EXPECT_TRUE(isOnline(online));
        EXPECT_EQ(online, value);
    }
    setOnline(false);
}

}  // namespace
}  // namespace corvane
