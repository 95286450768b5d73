/*
 * Looks members up by scanning until the scans add up to the object's size, then through an index.
 */
#include "ingest/lumo/member_lookup.h"

namespace corvane {

namespace {

std::string_view nameOf(const rapidjson::Value::ConstMemberIterator& member) {
    return {member->name.GetString(), member->name.GetStringLength()};
}

}  // namespace

const rapidjson::Value* MemberLookup::find(std::string_view name) const {
    // With 4 members, a hit on the third makes scanned_ 3, so the next call still scans; a miss
    // makes it 7, and the call after that builds the index.
    if (!index_ && scanned_ < object_.MemberCount()) {
        for (auto member = object_.MemberBegin(); member != object_.MemberEnd(); ++member) {
            ++scanned_;
            if (nameOf(member) == name) return &member->value;
        }
        return nullptr;
    }
    if (!index_) index_.emplace(object_);
    const auto position = index_->find(name);
    return position ? &object_.MemberBegin()[*position].value : nullptr;
}

}  // namespace corvane
