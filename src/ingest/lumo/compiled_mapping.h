#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <rapidjson/document.h>

#include "ingest/lumo/mapping.h"
#include "ingest/lumo/substitution.h"
#include "ingest/lumo/value_matcher.h"

namespace corvane {

// A loaded mapping with every pattern and substitution command compiled once. It is read-only, so any number of
// conversions may apply it at once, each to its own document.
//
// A rule is one of three kinds, by its options:
// - "non-standard-keys" (any value; "include" and "exclude" act): moves or drops the members that are not standard;
// - "search-replace-substrings" = "true": each IN cell is a substitution command applied to its member;
// - otherwise standard: every IN pattern must match its member's whole value; then the IN members are removed and
//   each OUT template whose references all had a value adds its member.
class CompiledMapping {
public:
    explicit CompiledMapping(service::ingest::Mapping mapping);

    const service::ingest::Mapping& mapping() const { return mapping_; }
    std::size_t ruleCount() const { return rules_.size(); }
    // The IN cell of the first pattern that a conversion by `mapping` would use and that is no regular
    // expression, or null: an IN pattern of a standard rule, or a search-and-replace command. Each rule's patterns
    // are compiled and dropped in turn, so that the check holds one rule's at a time.
    static const std::string* unusablePattern(const service::ingest::Mapping& mapping);

    // Applies rule `index` to `document`, which holds an object as the rules before it left it. True when the rule
    // matched. Raises the regex library's error for a pattern that does not compile.
    bool applyRule(rapidjson::Document& document, std::size_t index) const;

private:
    enum class Kind { standard, searchReplace, nonStandardKeys };

    struct CompiledRule {
        Kind kind = Kind::standard;
        bool skipMissing = false;                           // "missing-key-action" = "skip"
        std::optional<std::string> missingValue;            // "missing-key-value"
        std::vector<Pattern> patterns;                      // a standard rule's IN patterns, in pair order
        std::vector<std::optional<Substitution>> commands;  // a search-and-replace rule's commands; none: malformed
    };

    static CompiledRule compile(const service::ingest::MappingRule& rule);

    bool applyStandard(rapidjson::Document& document, const service::ingest::MappingRule& rule,
                       const CompiledRule& compiled) const;
    bool applySearchReplace(rapidjson::Document& document, const service::ingest::MappingRule& rule,
                            const CompiledRule& compiled) const;
    bool applyNonStandardKeys(rapidjson::Document& document, const service::ingest::MappingRule& rule) const;
    bool isStandardKey(const std::string& name) const;

    service::ingest::Mapping mapping_;
    std::unordered_set<std::string> outKeys_;  // mapping_.outKeys, each once
    std::vector<CompiledRule> rules_;          // parallel to mapping_.rules
};

}  // namespace corvane
