#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

// What a replacement template can refer to. numbered[0] is the whole match, numbered[N] group N; a name refers to
// an entry of numbered. Text before and after the match is empty.
struct TemplateGroups {
    std::vector<std::string_view> numbered;
    std::unordered_map<std::string_view, std::size_t> named;
};

// Expands a template in the regex library's default (Perl) format syntax, as the library's own formatter does for
// a match with these groups: $N, ${N}, $+{name}, $&, $+, $$, the $MATCH family, and the backslash escapes with
// \l \u \L \U \E case changes. A reference to a group that does not exist gives the empty text.
// Templates are expanded over captured texts rather than over a match, so that no text of an event ever has to
// become part of a pattern.
std::string expandTemplate(std::string_view tmpl, const TemplateGroups& groups);

}  // namespace corvane
