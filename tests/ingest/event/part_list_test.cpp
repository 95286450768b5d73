#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/filesystem/file.h"
#include "core/queue/fq_error.h"
#include "ingest/event/part_list.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

class PartListTest : public ::testing::Test {
protected:
    void TearDown() override { setFileFaultInjector({}); }

    // A list of `count` new parts, as a store that started them one after the other leaves it.
    std::vector<std::string> listNew(int count) {
        PartList list("anon");
        list.open(path);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back(list.add(PartName::generate()).name.text());
        return names;
    }

    std::vector<std::string> reopened() const {
        PartList list("anon");
        list.open(path);
        std::vector<std::string> names;
        for (const PartList::Part& part : list.parts()) names.push_back(part.name.text());
        return names;
    }

    test::TempDir tmp;
    Path path{tmp.path() / "manifest"};
};

// Deletions at the oldest end and behind a part that stays, each written as the manifest's writes fail from
// one of them on: a process that ends there finds every remaining part listed once, in its order, and a deleted
// part listed at most where it was; the next write that goes through lists exactly the remaining parts.
TEST_F(PartListTest, AWriteCutShortAnywhereKeepsEachRemainingPartInItsPlace) {
    const struct {
        const char* what;
        std::vector<int> deleted;
    } cases[] = {{"the oldest", {0}}, {"behind the oldest", {1, 3}}, {"the oldest and behind it", {0, 2}}};
    for (const auto& c : cases) {
        for (int failingWrite = 1;; ++failingWrite) {
            std::filesystem::remove(path.native());
            const std::vector<std::string> names = listNew(4);
            std::vector<std::string> remaining;
            for (int i = 0; i < 4; ++i) {
                if (std::find(c.deleted.begin(), c.deleted.end(), i) == c.deleted.end()) remaining.push_back(names[i]);
            }
            PartList list("anon");
            list.open(path);
            int writes = 0;
            setFileFaultInjector([&](FileOperation operation, const Path& file, std::uint64_t) -> std::error_code {
                if (operation != FileOperation::write || !(file == path) || ++writes < failingWrite) return {};
                return std::make_error_code(std::errc::io_error);
            });
            int index = 0;
            for (PartList::Part& part : list.parts()) {
                part.deleted = std::find(c.deleted.begin(), c.deleted.end(), index++) != c.deleted.end();
            }
            list.write();
            setFileFaultInjector({});

            const std::vector<std::string> found = reopened();
            std::vector<std::string> kept;
            for (const std::string& name : found) {
                if (std::find(remaining.begin(), remaining.end(), name) != remaining.end()) kept.push_back(name);
            }
            EXPECT_EQ(kept, remaining) << c.what << ", write " << failingWrite;
            for (std::size_t i = 0, next = 0; i < found.size(); ++i) {
                // A deleted part still listed stands before the remaining part that followed it.
                const auto at = std::find(names.begin(), names.end(), found[i]);
                ASSERT_NE(at, names.end()) << c.what << ", write " << failingWrite;
                EXPECT_GE(static_cast<std::size_t>(at - names.begin()), next) << c.what << ", write " << failingWrite;
                next = static_cast<std::size_t>(at - names.begin()) + 1;
            }

            list.write();
            EXPECT_EQ(reopened(), remaining) << c.what << ", write " << failingWrite;
            if (writes < failingWrite) break;  // the write went through before the failure
        }
    }
}

// A part whose file could not be made takes its record back, also after a write that failed half-way.
TEST_F(PartListTest, APartTakenBackLeavesNoRecord) {
    const std::vector<std::string> names = listNew(3);
    PartList list("anon");
    list.open(path);
    list.parts().front().deleted = true;
    list.parts().back().deleted = true;  // leaves by a rewrite, which fails here half-way
    int writes = 0;
    setFileFaultInjector([&](FileOperation operation, const Path& file, std::uint64_t) -> std::error_code {
        if (operation != FileOperation::write || !(file == path) || ++writes != 3) return {};
        return std::make_error_code(std::errc::io_error);
    });
    list.add(PartName::generate());
    setFileFaultInjector({});
    list.takeBackLast();
    list.write();
    EXPECT_EQ(reopened(), std::vector<std::string>{names[1]});
}

}  // namespace
}  // namespace corvane
