#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "core/utils/regex.h"
#include "ingest/lumo/member_lookup.h"
#include "ingest/lumo/template_format.h"

namespace corvane {

// A pattern of a mapping rule, compiled once for every event it will see. A pattern that does not compile keeps
// the regex library's error and raises it at each use, so it fails only the conversions that reach it.
class Pattern {
public:
    Pattern(std::string text, bool ignoreCase);

    const std::string& text() const { return text_; }
    // False when the text is no regular expression, whose error regex() raises.
    bool compiles() const { return !error_; }
    const boost::regex& regex() const;
    // The names of the pattern's named groups, from its text, in order; look-behinds are no groups.
    const std::vector<std::string>& groupNames() const { return groupNames_; }

private:
    std::string text_;
    boost::regex regex_;
    std::exception_ptr error_;
    std::vector<std::string> groupNames_;
};

// Gathers what the IN patterns of one rule captured in one event, and the event's members, so that an OUT template
// sees the groups of all of them at once. Use: match for each IN pair in order, then addMembers, then checkTemplate
// and format for each template. A template's expansion looks up only the groups that it names, so the cost of an
// event's members is paid for what the templates use. One matcher serves one application of one rule, on one thread.
class ValueMatcher final : private TemplateGroupSource {
public:
    // Matches the whole value against the pattern; an absent value (nullptr) is matched as the empty text and its
    // groups are recorded as having no value. On success the pattern's groups are recorded; returns false otherwise.
    bool match(const Pattern& pattern, const std::string* value);
    // Makes every member of the event that `members` looks in a group holding its whole value: numbered after the
    // patterns' groups in member order, and named like the member unless a pattern took that name. A name that two
    // members share gives the first one's value. Member names are only ever data here, never part of a pattern.
    // The members are read when a template asks for them, so the event and `members` must stay as they are while
    // the matcher is used.
    void addMembers(const MemberLookup& members);

    // 0 when every $N and $+{name} of the template names a recorded group whose pair had a value, else 1.
    // Throws std::out_of_range for a group number beyond 32 bits.
    int checkTemplate(const std::string& tmpl) const;
    // The template expanded over the recorded groups: $1.. are the captured groups in order, $+{name} the named ones.
    std::string format(const std::string& tmpl) const;

private:
    struct Named {
        std::string name;
        std::string text;
        bool hasValue;
    };

    std::string_view group(std::size_t n) const override;
    std::string_view lastGroup() const override;
    std::string_view named(std::string_view name) const override;

    const Named* ownNamed(std::string_view name) const;
    std::size_t memberCount() const;
    const rapidjson::Value& memberObject() const { return members_->object(); }
    // The value text of the first member called `name`, or nothing when there is none.
    std::optional<std::string_view> memberValue(std::string_view name) const;
    std::string_view textOf(const rapidjson::Value& value) const;
    // The named groups in their numbering order (the patterns' names, then the members' that no pattern took),
    // and the whole text that group 0 stands for; gathered at the first template that asks.
    const std::vector<std::string_view>& namedTexts() const;
    const std::string& whole() const;

    std::vector<std::string> captured_;
    std::vector<bool> capturedHasValue_;
    // In the order the names were first recorded; a rule has a few, so they are searched in turn.
    std::vector<Named> named_;
    const MemberLookup* members_ = nullptr;

    // Texts made for the templates: member values that are no strings, and what the first template that needs
    // them gathered.
    mutable std::deque<std::string> texts_;
    mutable std::optional<std::vector<std::string_view>> namedTexts_;
    mutable std::optional<std::string> whole_;
};

// The text with every regex metacharacter (- [ ] { } ( ) * + ? . , \ ^ $ | # and white space) backslash-escaped.
std::string escapeRegex(const std::string& text);

}  // namespace corvane
