#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/utils/regex.h"
#include "ingest/lumo/template_format.h"

namespace corvane {

// A pattern of a mapping rule, compiled once for every event it will see. A pattern that does not compile keeps
// the regex library's error and raises it at each use, so it fails only the conversions that reach it.
class Pattern {
public:
    Pattern(std::string text, bool ignoreCase);

    const std::string& text() const { return text_; }
    const boost::regex& regex() const;
    // The names of the pattern's named groups, from its text, in order; look-behinds are no groups.
    const std::vector<std::string>& groupNames() const { return groupNames_; }

private:
    std::string text_;
    boost::regex regex_;
    std::exception_ptr error_;
    std::vector<std::string> groupNames_;
};

// Gathers what the IN patterns of one rule captured in one event, so that an OUT template sees the groups of all
// of them at once. Use: match (and addMember) for each IN pair in order, then finalize, then checkTemplate and
// format for each template. One matcher serves one application of one rule.
class ValueMatcher {
public:
    // Matches the whole value against the pattern; an absent value (nullptr) is matched as the empty text and its
    // groups are recorded as having no value. On success the pattern's groups are recorded; returns false otherwise.
    bool match(const Pattern& pattern, const std::string* value);
    // Records an event member as one group holding its whole value, named like the member unless an earlier
    // pattern took that name. Member names are only ever data here, never part of a pattern.
    void addMember(const std::string& name, const std::string& value);
    void finalize();

    // 0 when every $N and $+{name} of the template names a recorded group whose pair had a value, else 1.
    // Throws std::out_of_range for a group number beyond 32 bits.
    int checkTemplate(const std::string& tmpl) const;
    // The template expanded over the recorded groups: $1.. are the captured groups in order, $+{name} the named ones.
    std::string format(const std::string& tmpl) const;

private:
    struct Named {
        std::string text;
        bool hasValue;
    };
    void addNamed(const std::string& name, std::string text, bool hasValue);

    std::vector<std::string> captured_;
    std::vector<bool> capturedHasValue_;
    // In the order the names were first recorded; format numbers them after the captured groups.
    std::vector<std::string> namedOrder_;
    std::unordered_map<std::string, Named> named_;

    bool finalized_ = false;
    std::string subject_;
    TemplateGroups groups_;
};

// The text with every regex metacharacter (- [ ] { } ( ) * + ? . , \ ^ $ | # and white space) backslash-escaped.
std::string escapeRegex(const std::string& text);

}  // namespace corvane
