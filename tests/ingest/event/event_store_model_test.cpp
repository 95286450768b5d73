/*
 * Drives the event store and a plain deque through the same random operations and compares them as
 * it goes, so that an error in rotation, reloading or a partial pop shows up as a difference from
 * the deque. A peek hands back events together with their place, and a later pop uses that place
 * to remove some of them from the front. The test keeps the place and the batch length between
 * steps, since pushes may fall between the two. Fixed seeds make a failing run repeatable.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "core/types/error.h"
#include "ingest/event/event_store.h"
#include "store_fixture.h"

namespace corvane {
namespace {

class EventStoreModelTest : public test::StoreTest {};

// Random pushes (some too big for a part), peeks, pops of part of a peeked batch, clears and reopenings
// against a plain deque. Small parts make rotations frequent; the limits are wide enough that nothing
// expires or overflows, so every event must come back exactly once and in order.
TEST_F(EventStoreModelTest, BehavesLikeADeque) {
    constexpr std::uint64_t kPartSize = 160;
    constexpr int kSteps = 1500;
    const auto cfg = config(kPartSize, std::uint64_t{1} << 40, std::numeric_limits<std::uint64_t>::max());

    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::filesystem::remove_all(dir.native());
        std::mt19937 random(seed);
        const auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };

        auto store = open(cfg);
        std::deque<std::string> model;
        std::size_t peeked = 0;
        BatchPlace place;
        unsigned serial = 0;

        for (int step = 0; step < kSteps; ++step) {
            const unsigned action = below(100);
            if (action < 50) {
                const std::size_t length = below(kPartSize + 10);
                std::string payload = std::to_string(serial++) + ":";
                payload.resize(std::max(length, payload.size()), static_cast<char>('a' + length % 26));
                // Each stored event takes 4 bytes beyond its payload, so 156 bytes just fit a part
                // of 160 and 157 are refused. Lengths run up to 169, which gives both outcomes. A
                // refused push leaves the model alone.
                if (payload.size() + 4 > kPartSize) {
                    ASSERT_EQ(test::corvaneErrorOf([&] { store->push(payload); }),
                              static_cast<int>(CorvaneError::event_too_big));
                } else {
                    store->push(payload);
                    model.push_back(payload);
                }
            } else if (action < 75) {
                const std::size_t n = 1 + below(8);
                const PeekedBatch peekedBatch = store->peek(n);
                const std::vector<std::string>& batch = peekedBatch.events;
                place = peekedBatch.place;
                ASSERT_LE(batch.size(), n);
                ASSERT_EQ(batch.empty(), model.empty());
                for (std::size_t i = 0; i < batch.size(); ++i) ASSERT_EQ(batch[i], model[i]);
                peeked = batch.size();
            } else if (action < 95) {
                // Takes anything from none to all of the peeked events. Pushes since the peek only
                // touch the back, so the first n events of the model are still the peeked ones.
                const std::size_t n = peeked == 0 ? 0 : below(static_cast<unsigned>(peeked) + 1);
                store->pop({place.part, place.first, n});
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
                peeked = 0;
            } else if (action < 99) {
                // Destroys the old store first; a plain assignment would open the new one while
                // the old one still existed on the same folder.
                store.reset();
                store = open(cfg);
                peeked = 0;
            } else {
                store->clear();
                model.clear();
                peeked = 0;
            }
            ASSERT_EQ(store->size(), model.size()) << "step " << step;
        }
        EXPECT_EQ(drain(*store, 5), std::vector<std::string>(model.begin(), model.end()));
        for (const test::Drop& drop : drops) EXPECT_EQ(drop.reason, "Empty");
    }
}

}  // namespace
}  // namespace corvane
