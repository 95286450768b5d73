#include "ingest/lumo/value_matcher.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/json/json_utils.h"

namespace corvane {

namespace {

// Named groups are written (?<name>...); (?<= and (?<! open look-behinds, which have no name. A name ends at the
// first '>' after it. One pass over the text, whatever its length.
std::vector<std::string> scanGroupNames(const std::string& pattern) {
    std::vector<std::string> names;
    for (std::size_t at = pattern.find("?<"); at != std::string::npos; at = pattern.find("?<", at)) {
        const std::size_t start = at + 2;
        if (start < pattern.size() && (pattern[start] == '=' || pattern[start] == '!')) {
            at = start;
            continue;
        }
        const std::size_t end = pattern.find('>', start);
        if (end == std::string::npos) break;
        names.push_back(pattern.substr(start, end - start));
        at = end + 1;
    }
    return names;
}

std::uint32_t groupNumber(const std::string& digits) {
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec == std::errc::result_out_of_range) throw std::out_of_range("template group number out of range: " + digits);
    return number;
}

}  // namespace

Pattern::Pattern(std::string text, bool ignoreCase) : text_(std::move(text)) {
    try {
        groupNames_ = scanGroupNames(text_);
        regex_.assign(text_, ignoreCase ? boost::regex::perl | boost::regex::icase : boost::regex::perl);
    } catch (...) {
        error_ = std::current_exception();
    }
}

const boost::regex& Pattern::regex() const {
    if (error_) std::rethrow_exception(error_);
    return regex_;
}

bool ValueMatcher::match(const Pattern& pattern, const std::string* value) {
    if (members_ != nullptr) throw std::logic_error("ValueMatcher: match after addMembers");
    static const std::string absent;
    const std::string& subject = value ? *value : absent;
    boost::smatch result;
    if (!boost::regex_match(subject, result, pattern.regex())) return false;

    const bool hasValue = value != nullptr;
    // Boost numbers the groups with an int.
    for (int i = 1; i < static_cast<int>(result.size()); ++i) {
        captured_.push_back(result[i].matched ? result[i].str() : std::string());
        capturedHasValue_.push_back(hasValue);
    }
    for (const auto& name : pattern.groupNames()) {
        // The first pattern that names a group decides its text. A scanned name that is no group of the pattern
        // (an escaped "?<x>") names the empty text.
        if (ownNamed(name)) continue;
        const auto& group = result[name];
        named_.push_back({name, group.matched ? group.str() : std::string(), hasValue});
    }
    return true;
}

void ValueMatcher::addMembers(const MemberLookup& members) {
    members_ = &members;
}

const ValueMatcher::Named* ValueMatcher::ownNamed(std::string_view name) const {
    for (const auto& named : named_) {
        if (named.name == name) return &named;
    }
    return nullptr;
}

std::size_t ValueMatcher::memberCount() const {
    return members_ ? memberObject().MemberCount() : 0;
}

std::string_view ValueMatcher::textOf(const rapidjson::Value& value) const {
    if (value.IsString()) return {value.GetString(), value.GetStringLength()};
    return texts_.emplace_back(jsonValueToString(value));
}

std::optional<std::string_view> ValueMatcher::memberValue(std::string_view name) const {
    const rapidjson::Value* value = members_ ? members_->find(name) : nullptr;
    if (value == nullptr) return std::nullopt;
    return textOf(*value);
}

const std::vector<std::string_view>& ValueMatcher::namedTexts() const {
    if (namedTexts_) return *namedTexts_;
    auto& texts = namedTexts_.emplace();
    std::unordered_set<std::string_view> taken;
    for (const auto& named : named_) {
        texts.emplace_back(named.text);
        taken.insert(named.name);
    }
    if (members_) {
        for (const auto& member : memberObject().GetObject()) {
            const std::string_view name(member.name.GetString(), member.name.GetStringLength());
            if (taken.insert(name).second) texts.push_back(textOf(member.value));
        }
    }
    return texts;
}

const std::string& ValueMatcher::whole() const {
    if (whole_) return *whole_;
    auto& text = whole_.emplace();
    for (const auto& captured : captured_) text += captured;
    if (members_) {
        // Each member counts with the value of the first member of its name.
        std::unordered_map<std::string_view, std::string_view> first;
        for (const auto& member : memberObject().GetObject()) {
            const std::string_view name(member.name.GetString(), member.name.GetStringLength());
            const auto [entry, added] = first.try_emplace(name);
            if (added) entry->second = textOf(member.value);
            text += entry->second;
        }
    }
    for (const auto named : namedTexts()) text += named;
    return text;
}

std::string_view ValueMatcher::group(std::size_t n) const {
    if (n == 0) return whole();
    if (n <= captured_.size()) return captured_[n - 1];
    n -= captured_.size() + 1;
    if (n < memberCount()) {
        const auto& name = (memberObject().MemberBegin() + static_cast<rapidjson::SizeType>(n))->name;
        return *memberValue({name.GetString(), name.GetStringLength()});
    }
    n -= memberCount();
    const auto& named = namedTexts();
    return n < named.size() ? named[n] : std::string_view{};
}

std::string_view ValueMatcher::lastGroup() const {
    if (!namedTexts().empty()) return namedTexts().back();
    return captured_.empty() ? std::string_view{} : captured_.back();
}

std::string_view ValueMatcher::named(std::string_view name) const {
    if (const auto* own = ownNamed(name)) return own->text;
    return memberValue(name).value_or(std::string_view{});
}

int ValueMatcher::checkTemplate(const std::string& tmpl) const {
    // A '$' preceded by an even run of '$' is a reference; "$$" itself is an escaped dollar.
    static const boost::regex numbered(R"((?<!\$)(?:\$\$)*\$(\d+))");
    static const boost::regex named(R"((?<!\$)(?:\$\$)*\$\+\{([^\}]+)\})");
    for (boost::sregex_iterator it(tmpl.begin(), tmpl.end(), numbered), end; it != end; ++it) {
        const auto number = groupNumber((*it)[1].str());
        if (number == 0 || number > captured_.size() + memberCount()) return 1;
        if (number <= captured_.size() && !capturedHasValue_[number - 1]) return 1;
    }
    for (boost::sregex_iterator it(tmpl.begin(), tmpl.end(), named), end; it != end; ++it) {
        const std::string name = (*it)[1].str();
        if (const auto* own = ownNamed(name)) {
            if (!own->hasValue) return 1;
        } else if (members_ == nullptr || members_->find(name) == nullptr) {
            // Whether the member is there; its text is made only when a template is expanded.
            return 1;
        }
    }
    return 0;
}

std::string ValueMatcher::format(const std::string& tmpl) const {
    return expandTemplate(tmpl, *this);
}

std::string escapeRegex(const std::string& text) {
    static constexpr std::string_view metacharacters = "-[]{}()*+?.,\\^$|# \t\n\v\f\r";
    std::string escaped;
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        if (metacharacters.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace corvane
