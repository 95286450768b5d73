#include "ingest/lumo/value_matcher.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>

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
    if (finalized_) throw std::logic_error("ValueMatcher: match after finalize");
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
        // A scanned name that is no group of the pattern (an escaped "?<x>") names the empty text.
        const auto& group = result[name];
        addNamed(name, group.matched ? group.str() : std::string(), hasValue);
    }
    return true;
}

void ValueMatcher::addMember(const std::string& name, const std::string& value) {
    if (finalized_) throw std::logic_error("ValueMatcher: addMember after finalize");
    captured_.push_back(value);
    capturedHasValue_.push_back(true);
    addNamed(name, value, true);
}

void ValueMatcher::addNamed(const std::string& name, std::string text, bool hasValue) {
    // The first pattern that names a group decides its text.
    if (named_.try_emplace(name, Named{std::move(text), hasValue}).second) namedOrder_.push_back(name);
}

void ValueMatcher::finalize() {
    if (finalized_) return;
    finalized_ = true;
    for (const auto& text : captured_) subject_ += text;
    for (const auto& name : namedOrder_) subject_ += named_.at(name).text;

    groups_.numbered.reserve(1 + captured_.size() + namedOrder_.size());
    groups_.numbered.emplace_back(subject_);
    for (const auto& text : captured_) groups_.numbered.emplace_back(text);
    for (const auto& name : namedOrder_) {
        groups_.named.emplace(name, groups_.numbered.size());
        groups_.numbered.emplace_back(named_.at(name).text);
    }
}

int ValueMatcher::checkTemplate(const std::string& tmpl) const {
    // A '$' preceded by an even run of '$' is a reference; "$$" itself is an escaped dollar.
    static const boost::regex numbered(R"((?<!\$)(?:\$\$)*\$(\d+))");
    static const boost::regex named(R"((?<!\$)(?:\$\$)*\$\+\{([^\}]+)\})");
    for (boost::sregex_iterator it(tmpl.begin(), tmpl.end(), numbered), end; it != end; ++it) {
        const auto number = groupNumber((*it)[1].str());
        if (number == 0 || number > captured_.size() || !capturedHasValue_[number - 1]) return 1;
    }
    for (boost::sregex_iterator it(tmpl.begin(), tmpl.end(), named), end; it != end; ++it) {
        const auto found = named_.find((*it)[1].str());
        if (found == named_.end() || !found->second.hasValue) return 1;
    }
    return 0;
}

std::string ValueMatcher::format(const std::string& tmpl) const {
    if (!finalized_) throw std::logic_error("ValueMatcher: format before finalize");
    return expandTemplate(tmpl, groups_);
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
