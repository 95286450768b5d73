#include "ingest/lumo/member_lookup.h"

namespace corvane {

namespace {

std::string_view nameOf(const rapidjson::Value::ConstMemberIterator& member) {
    return {member->name.GetString(), member->name.GetStringLength()};
}

}  // namespace

const rapidjson::Value* MemberLookup::find(std::string_view name) const {
    if (!index_ && scanned_ < object_.MemberCount()) {
        for (auto member = object_.MemberBegin(); member != object_.MemberEnd(); ++member) {
            ++scanned_;
            if (nameOf(member) == name) return &member->value;
        }
        return nullptr;
    }
    if (!index_) {
        auto& index = index_.emplace();
        index.reserve(object_.MemberCount());
        for (auto member = object_.MemberBegin(); member != object_.MemberEnd(); ++member) {
            index.try_emplace(nameOf(member), &member->value);
        }
    }
    const auto found = index_->find(name);
    return found == index_->end() ? nullptr : found->second;
}

}  // namespace corvane
