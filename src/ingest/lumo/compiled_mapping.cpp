#include "ingest/lumo/compiled_mapping.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_utils.h"
#include "core/logging/log.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "event.transformer";

using service::ingest::Mapping;
using service::ingest::MappingRule;

constexpr std::array<std::string_view, 7> kStandardPrefixes{"context.", "env.",  "event.", "exp.",
                                                            "source.",  "user.", "entity."};

const std::string* option(const MappingRule& rule, const std::string& name) {
    const auto found = rule.options.find(name);
    return found == rule.options.end() ? nullptr : &found->second;
}

bool optionIs(const MappingRule& rule, const std::string& name, std::string_view value) {
    const auto* text = option(rule, name);
    return text && *text == value;
}

std::string nameOf(const rapidjson::Value& name) {
    return {name.GetString(), name.GetStringLength()};
}

rapidjson::Value textValue(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Appends a member after all others, also when one of that name exists.
void appendMember(rapidjson::Document& document, const std::string& name, rapidjson::Value value) {
    auto& allocator = document.GetAllocator();
    document.AddMember(textValue(name, allocator), value, allocator);
}

// The value text of the first member `key`, else the rule's "missing-key-value", else none.
std::optional<std::string> valueOf(const rapidjson::Document& document, const std::string& key,
                                   const std::optional<std::string>& missingValue) {
    const auto member = document.FindMember(key);
    if (member != document.MemberEnd()) return jsonValueToString(member->value);
    return missingValue;
}

}  // namespace

CompiledMapping::CompiledMapping(Mapping mapping)
    : mapping_(std::move(mapping)), outKeys_(mapping_.outKeys.begin(), mapping_.outKeys.end()) {
    rules_.reserve(mapping_.rules.size());
    for (const auto& rule : mapping_.rules) rules_.push_back(compile(rule));
}

CompiledMapping::CompiledRule CompiledMapping::compile(const MappingRule& rule) {
    CompiledRule compiled;
    if (option(rule, "non-standard-keys")) {
        compiled.kind = Kind::nonStandardKeys;
    } else if (optionIs(rule, "search-replace-substrings", "true")) {
        compiled.kind = Kind::searchReplace;
    }
    compiled.skipMissing = optionIs(rule, "missing-key-action", "skip");
    if (const auto* value = option(rule, "missing-key-value")) compiled.missingValue = *value;

    const bool ignoreCase = optionIs(rule, "case-sensitive-values", "false");
    for (const auto& [key, cell] : rule.in) {
        if (compiled.kind == Kind::standard) compiled.patterns.emplace_back(cell, ignoreCase);
        if (compiled.kind == Kind::searchReplace) compiled.commands.push_back(Substitution::parse(cell));
    }
    return compiled;
}

bool CompiledMapping::applyRule(rapidjson::Document& document, std::size_t index) const {
    const auto& rule = mapping_.rules.at(index);
    const auto& compiled = rules_.at(index);
    switch (compiled.kind) {
        case Kind::nonStandardKeys:
            return applyNonStandardKeys(document, rule);
        case Kind::searchReplace:
            return applySearchReplace(document, rule, compiled);
        case Kind::standard:
            break;
    }
    return applyStandard(document, rule, compiled);
}

bool CompiledMapping::applyStandard(rapidjson::Document& document, const MappingRule& rule,
                                    const CompiledRule& compiled) const {
    ValueMatcher matcher;
    for (std::size_t i = 0; i < rule.in.size(); ++i) {
        const auto value = valueOf(document, rule.in[i].first, compiled.missingValue);
        if (!value && compiled.skipMissing) return false;
        if (!matcher.match(compiled.patterns[i], value ? &*value : nullptr)) return false;
    }
    // Every member can be used in a template: as a group named like it and numbered after the rule's own groups.
    matcher.addMembers(document);
    std::vector<std::pair<const std::string*, std::string>> added;
    for (const auto& [key, tmpl] : rule.out) {
        if (matcher.checkTemplate(tmpl) == 0) added.emplace_back(&key, matcher.format(tmpl));
    }
    // The templates see the members as the rule found them, those it removes included.
    for (const auto& [key, pattern] : rule.in) document.RemoveMember(key);
    for (const auto& [key, text] : added) appendMember(document, *key, textValue(text, document.GetAllocator()));
    return true;
}

bool CompiledMapping::applySearchReplace(rapidjson::Document& document, const MappingRule& rule,
                                         const CompiledRule& compiled) const {
    for (std::size_t i = 0; i < rule.in.size(); ++i) {
        const auto& [key, command] = rule.in[i];
        const auto value = valueOf(document, key, compiled.missingValue);
        if (!value) {
            CORVANE_SLOG(warn, "skipping in-place substitution for absent key=" << key);
            continue;
        }
        if (!compiled.commands[i]) {
            CORVANE_SLOG(warn, "skipping invalid substitution command=" << command << " for absent key=" << key);
            continue;
        }
        auto replaced = compiled.commands[i]->apply(*value);
        document.RemoveMember(key);
        appendMember(document, key, textValue(replaced, document.GetAllocator()));
    }
    // A search-and-replace rule counts as matched whatever it changed.
    return true;
}

bool CompiledMapping::isStandardKey(const std::string& name) const {
    if (outKeys_.contains(name)) return true;
    for (const auto prefix : kStandardPrefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

bool CompiledMapping::applyNonStandardKeys(rapidjson::Document& document, const MappingRule& rule) const {
    const auto& mode = *option(rule, "non-standard-keys");
    if (mode == "exclude") {
        bool removed = false;
        for (auto member = document.MemberBegin(); member != document.MemberEnd();) {
            if (isStandardKey(nameOf(member->name))) {
                ++member;
            } else {
                member = document.EraseMember(member);
                removed = true;
            }
        }
        return removed;
    }
    if (mode != "include") return false;

    auto& allocator = document.GetAllocator();
    rapidjson::Value collected(rapidjson::kObjectType);
    for (const auto& member : document.GetObject()) {
        if (isStandardKey(nameOf(member.name))) continue;
        collected.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator),
                            allocator);
    }
    if (collected.MemberCount() == 0 || rule.out.empty()) return false;
    for (const auto& [key, tmpl] : rule.out) {
        const auto target = document.FindMember(key);
        if (target == document.MemberEnd()) {
            appendMember(document, key, rapidjson::Value(collected, allocator));
        } else if (target->value.IsObject()) {
            mergeJSONObjects(target->value, collected, allocator);
        }
        // A member of that name that is no object stays as it is.
    }
    return true;
}

}  // namespace corvane
