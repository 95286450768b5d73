#include "ingest/lumo/compiled_mapping.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_limits.h"
#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "ingest/lumo/member_lookup.h"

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
std::optional<std::string> valueOf(const MemberLookup& members, const std::string& key,
                                   const std::optional<std::string>& missingValue) {
    if (const auto* value = members.find(key)) return jsonValueToString(*value);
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

const std::string* CompiledMapping::unusablePattern(const Mapping& mapping) {
    for (const auto& rule : mapping.rules) {
        const CompiledRule compiled = compile(rule);
        for (std::size_t i = 0; i < compiled.patterns.size(); ++i) {
            if (!compiled.patterns[i].compiles()) return &rule.in[i].second;
        }
        for (std::size_t i = 0; i < compiled.commands.size(); ++i) {
            if (compiled.commands[i] && !compiled.commands[i]->pattern().compiles()) return &rule.in[i].second;
        }
    }
    return nullptr;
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
    // The document stays as it is until the outputs are made, so one lookup serves the patterns and the templates.
    const MemberLookup members(document);
    ValueMatcher matcher;
    for (std::size_t i = 0; i < rule.in.size(); ++i) {
        const auto value = valueOf(members, rule.in[i].first, compiled.missingValue);
        if (!value && compiled.skipMissing) return false;
        if (!matcher.match(compiled.patterns[i], value ? &*value : nullptr)) return false;
    }
    // Every member can be used in a template: as a group named like it and numbered after the rule's own groups.
    matcher.addMembers(members);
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
        // Each command changes the document, so each looks its member up afresh.
        const auto value = valueOf(MemberLookup(document), key, compiled.missingValue);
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
    auto& allocator = document.GetAllocator();
    if (mode == "exclude") {
        // The kept members move forward over the others, in their order, and the rest is cut off at once: erasing
        // the others one by one would shift the members after each.
        auto kept = document.MemberBegin();
        for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
            if (!isStandardKey(nameOf(member->name))) continue;
            if (kept != member) {
                kept->name = member->name;
                kept->value = member->value;
            }
            ++kept;
        }
        const bool removed = kept != document.MemberEnd();
        document.EraseMember(kept, document.MemberEnd());
        return removed;
    }
    if (mode != "include") return false;

    rapidjson::Value collected(rapidjson::kObjectType);
    std::size_t deepest = 0;
    for (const auto& member : document.GetObject()) {
        if (isStandardKey(nameOf(member.name))) continue;
        collected.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator),
                            allocator);
        deepest = std::max(deepest, jsonDepth(member.value));
    }
    if (collected.MemberCount() == 0 || rule.out.empty()) return false;
    // Below the root and the member of an OUT key, or as deep as a member of the object merged into, the members
    // gathered come one level deeper than they were: beyond the limit, no reader of the library would take the
    // result back.
    if (2 + deepest > kMaxJsonDepth) {
        CORVANE_SLOG(error,
                     "non-standard-keys=include would nest the event deeper than " << kMaxJsonDepth << " levels");
        throw makeError(CorvaneError::invalid_event_format, "the converted event would nest too deep");
    }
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
