#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace corvane {

// The position of the first member of each name in one object, found in time that does not grow with the object.
// It keeps positions rather than addresses, since an object's members move as it grows, and reads the names from
// the object: the object may grow by members appended (see addLast), and must not change otherwise.
class MemberIndex {
public:
    // Room for `added` members beyond those the object holds now.
    explicit MemberIndex(const rapidjson::Value& object, rapidjson::SizeType added = 0);

    // The position of the first member called `name`, or none.
    std::optional<rapidjson::SizeType> find(std::string_view name) const;
    // Takes in the object's last member, just appended.
    void addLast();

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    std::string_view nameAt(std::uint32_t position) const;
    // The slot that holds `name`, or the empty one where it would go.
    std::size_t slotOf(std::string_view name) const;
    // A later member of a name already held is never found: the first one is.
    void insert(rapidjson::SizeType position);

    const rapidjson::Value& object_;
    std::vector<std::uint32_t> slots_;
};

}  // namespace corvane
