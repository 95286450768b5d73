/*
 * Keeps member positions in a power-of-two table with linear probing; lookup and insertion share
 * one probe, which compares names read from the object itself.
 */
#include "core/json/member_index.h"

#include <functional>

namespace corvane {

MemberIndex::MemberIndex(const rapidjson::Value& object, rapidjson::SizeType added) : object_(object) {
    // At least half the slots stay empty while no more than `added` members are appended, so every
    // probe ends: 9 members and none added give 32 slots.
    std::size_t size = 16;
    while (size < 2 * (std::size_t{object.MemberCount()} + added)) size *= 2;
    slots_.assign(size, kEmpty);
    for (rapidjson::SizeType position = 0; position < object.MemberCount(); ++position) insert(position);
}

std::optional<rapidjson::SizeType> MemberIndex::find(std::string_view name) const {
    const std::uint32_t slot = slots_[slotOf(name)];
    if (slot == kEmpty) return std::nullopt;
    return slot;
}

void MemberIndex::addLast() {
    // The member must already be in the object: with none, the count less one would wrap.
    insert(object_.MemberCount() - 1);
}

std::string_view MemberIndex::nameAt(std::uint32_t position) const {
    const auto& name = object_.MemberBegin()[position].name;
    return {name.GetString(), name.GetStringLength()};
}

std::size_t MemberIndex::slotOf(std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(name)&mask;; slot = (slot + 1) & mask) {
        if (slots_[slot] == kEmpty || nameAt(slots_[slot]) == name) return slot;
    }
}

void MemberIndex::insert(rapidjson::SizeType position) {
    std::uint32_t& slot = slots_[slotOf(nameAt(position))];
    if (slot == kEmpty) slot = position;
}

}  // namespace corvane
