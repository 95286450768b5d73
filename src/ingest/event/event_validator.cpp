#include "ingest/event/event_validator.h"

#include <string_view>

#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "ingest/event/payload_json.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "event.validator";

using Rules = decltype(service::config::ingest::Validation::rules);

// The pattern's text; copies of one compiled pattern share it.
std::string_view expressionOf(const boost::regex& pattern) {
    const char* first = pattern.begin();
    return first == nullptr ? std::string_view() : std::string_view(first, pattern.size());
}

bool samePattern(const boost::regex& a, const boost::regex& b) {
    if (a.begin() == b.begin()) return true;
    return a.flags() == b.flags() && expressionOf(a) == expressionOf(b);
}

template <typename RuleList>
bool sameRules(const RuleList& cached, const Rules& current) {
    if (cached.size() != current.size()) return false;
    auto next = cached.begin();
    for (const auto& [name, rule] : current) {
        const auto& [cachedName, cachedRule] = *next++;
        if (cachedName != name || cachedRule.required != rule.required ||
            cachedRule.defaultValue != rule.defaultValue || !samePattern(cachedRule.pattern, rule.pattern)) {
            return false;
        }
    }
    return true;
}

}  // namespace

EventValidator::EventValidator(IngestConfigProvider* provider) : provider_(provider) {}

void EventValidator::validateJson(std::string& json, int validate, std::string& configOverride) {
    if (configOverride.empty()) configOverride = "{}";
    if (!validJSON(configOverride)) throw makeError(CorvaneError::invalid_json);
    this->validate(json, validate);
}

void EventValidator::validate(std::string& json, int validate) {
    rapidjson::Document document;
    if (!payload_json::readObject(document, json)) throw makeError(CorvaneError::invalid_json);
    const auto rules = rulesFor(validate);
    if (!rules) return;
    const bool valid = applyRules(document, document.GetAllocator(), *rules);
    json = jsonValueToString(document);
    if (!valid) throw makeError(CorvaneError::invalid_event_format);
}

void EventValidator::validate(rapidjson::Value& event, Allocator& allocator, int validate) {
    const auto rules = rulesFor(validate);
    if (rules && !applyRules(event, allocator, *rules)) throw makeError(CorvaneError::invalid_event_format);
}

bool EventValidator::validateAttribute(rapidjson::Value& root, Allocator& allocator, const std::string& name,
                                       const Rule& rule) {
    const auto found = root.FindMember(rapidjson::StringRef(name.data(), name.size()));
    if (found == root.MemberEnd()) {
        if (!rule.required) return true;
        if (rule.defaultValue.empty()) return false;
        root.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                       rapidjson::Value(rule.defaultValue.data(),
                                        static_cast<rapidjson::SizeType>(rule.defaultValue.size()), allocator),
                       allocator);
        return true;
    }
    const rapidjson::Value& value = found->value;
    try {
        if (value.IsString()) {
            return boost::regex_match(value.GetString(), value.GetString() + value.GetStringLength(), rule.pattern);
        }
        return boost::regex_match(jsonValueToString(value), rule.pattern);
    } catch (const boost::regex_error& e) {
        // The matcher stops on values that would take it too long; such a value cannot be shown to match.
        CORVANE_LOG(debug, "matching %s gave up: %s", name.c_str(), e.what());
        return false;
    }
}

std::shared_ptr<const EventValidator::RuleList> EventValidator::rulesFor(int validate) {
    if (validate == 0) return nullptr;
    std::shared_ptr<const RuleList> cached;
    {
        std::lock_guard lock(rulesMutex_);
        cached = rules_;
    }
    std::shared_ptr<const RuleList> fresh;
    {
        std::lock_guard lock(provider_->mutex);
        const auto& validation = provider_->config.reserved.validation;
        if (validate == -1 && !validation.flag) return nullptr;
        if (cached && sameRules(*cached, validation.rules)) return cached;
        fresh = std::make_shared<const RuleList>(validation.rules.begin(), validation.rules.end());
    }
    std::lock_guard lock(rulesMutex_);
    rules_ = fresh;
    return fresh;
}

bool EventValidator::applyRules(rapidjson::Value& event, Allocator& allocator, const RuleList& rules) {
    for (const auto& [name, rule] : rules) {
        if (!validateAttribute(event, allocator, name, rule)) {
            CORVANE_LOG(warn, "Invalid attribute: %s", name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace corvane
