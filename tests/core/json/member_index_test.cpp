#include "core/json/member_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

// The first member of each name is found, also among many and after members are appended.
TEST(MemberIndex, FindsTheFirstMemberOfEachName) {
    rapidjson::Document object;
    object.Parse(R"({"a":1,"b":2,"a":3})");
    auto& allocator = object.GetAllocator();
    MemberIndex index(object, 1000);
    for (int n = 0; n < 1000; ++n) {
        const std::string name = "m" + std::to_string(n);
        object.AddMember(rapidjson::Value(name.c_str(), allocator), rapidjson::Value(n), allocator);
        index.addLast();
    }
    const struct {
        const char* name;
        std::optional<rapidjson::SizeType> position;
    } cases[] = {{"a", 0}, {"b", 1}, {"m0", 3}, {"m999", 1002}, {"m1000", std::nullopt}, {"", std::nullopt}};
    for (const auto& [name, position] : cases) EXPECT_EQ(index.find(name), position) << name;
}

}  // namespace
}  // namespace corvane
