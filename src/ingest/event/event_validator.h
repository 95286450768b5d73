#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "service/config/ingest_config_provider.h"

namespace corvane {

// Checks an event's data object against the validation rules of the instance's configuration, read anew for
// every event: a member that is present must match its rule's pattern as a whole (a value that is no string as
// its compact JSON text); a required member that is absent takes the rule's default, appended at the end, or
// breaks the rule when the default is empty. The first broken rule ends the check.
//
// `validate` of each operation: 0 no validation, -1 as the configuration's validation flag says, any other value
// validation. Failures are std::system_error of corvane_error 2 (invalid_json) or 3 (invalid_event_format).
// Safe to use from any thread; the provider's mutex is held only to read the flag and the rules.
class EventValidator {
public:
    using Rule = service::config::ingest::ValidationRule;
    using Allocator = rapidjson::Document::AllocatorType;

    // The provider is not owned and outlives the validator.
    explicit EventValidator(IngestConfigProvider* provider);

    // Checks that `configOverride` is a JSON object (an empty one becomes "{}") whatever `validate` says, then
    // validates `json`.
    void validateJson(std::string& json, int validate, std::string& configOverride);

    // Fails with 2 unless `json` is a JSON object. With validation, rewrites `json` as compact text with the
    // defaults added, also when a rule is broken; without, leaves it exactly as it was.
    void validate(std::string& json, int validate);

    // The same on an object already read; defaults are allocated from `allocator`.
    void validate(rapidjson::Value& event, Allocator& allocator, int validate);

    // Whether the first member of `root` named `name` satisfies `rule`; appends the default where it applies. A
    // value on which the matcher gives up breaks the rule.
    static bool validateAttribute(rapidjson::Value& root, Allocator& allocator, const std::string& name,
                                  const Rule& rule);

private:
    // The configuration's rules in the order of its map.
    using RuleList = std::vector<std::pair<std::string, Rule>>;

    // The rules to apply for `validate`, or none when the event is not to be validated.
    std::shared_ptr<const RuleList> rulesFor(int validate);
    static bool applyRules(rapidjson::Value& event, Allocator& allocator, const RuleList& rules);

    IngestConfigProvider* provider_;

    // The rules as last read, shared by every event validated while the configuration holds the same ones, so
    // that no event copies them. Patterns share their compiled form with the configuration.
    std::mutex rulesMutex_;
    std::shared_ptr<const RuleList> rules_;
};

}  // namespace corvane
