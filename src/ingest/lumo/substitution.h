#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ingest/lumo/value_matcher.h"

namespace corvane {

// A search-and-replace command such as "s/pattern/replacement/gi", split and compiled once. The text before the
// first slash is ignored; a backslash makes the next character literal (so a regex escape is written "\\d");
// the replacement uses the Perl format syntax; the flags i (ignore case) and g (every match) may follow.
class Substitution {
public:
    // nullopt unless the command has 3 or 4 parts.
    static std::optional<Substitution> parse(const std::string& command);

    // The value with the first match, or every match, replaced. Raises the regex library's error for a pattern
    // that does not compile.
    std::string apply(const std::string& value) const;
    const Pattern& pattern() const { return pattern_; }

private:
    Substitution(Pattern pattern, std::string replacement, bool global)
        : pattern_(std::move(pattern)), replacement_(std::move(replacement)), global_(global) {}

    Pattern pattern_;
    std::string replacement_;
    bool global_;
};

// Applies `command` to `value` into `out`; false, with `out` unchanged, for a malformed command.
bool applySubstitution(const std::string& value, const std::string& command, std::string& out);

}  // namespace corvane
