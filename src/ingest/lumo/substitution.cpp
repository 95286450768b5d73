/*
 * Splits a slash-separated command, compiles its pattern and runs it as a regex replacement.
 */
#include "ingest/lumo/substitution.h"

#include "core/utils/string_utils.h"

namespace corvane {

std::optional<Substitution> Substitution::parse(const std::string& command) {
    // An escaped slash doesn't split: "s/a\/b/c/g" gives the pattern "a/b", the replacement "c"
    // and the flags "g".
    auto parts = tokenize(command, '/', '\\');
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    const std::string flags = parts.size() == 4 ? parts[3] : std::string();
    // Flags count in either order, and other letters are ignored.
    const bool ignoreCase = flags.find('i') != std::string::npos;
    const bool global = flags.find('g') != std::string::npos;
    return Substitution(Pattern(std::move(parts[1]), ignoreCase), std::move(parts[2]), global);
}

std::string Substitution::apply(const std::string& value) const {
    // Both choices keep the Perl replacement syntax and differ only in how many matches are
    // replaced.
    const auto flags = global_ ? boost::format_default : boost::format_first_only;
    return boost::regex_replace(value, pattern_.regex(), replacement_, flags);
}

bool applySubstitution(const std::string& value, const std::string& command, std::string& out) {
    const auto substitution = Substitution::parse(command);
    if (!substitution) return false;
    out = substitution->apply(value);
    return true;
}

}  // namespace corvane
