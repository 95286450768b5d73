#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

// What a replacement template can refer to: group 0 is the whole match, group N the Nth group, and a name refers
// to one of the numbered groups. Text before and after the match is empty. The expansion asks only for the groups
// that the template names, so a source may find them when asked.
class TemplateGroupSource {
public:
    virtual ~TemplateGroupSource() = default;
    // The text of group `n`; empty for a group that does not exist.
    virtual std::string_view group(std::size_t n) const = 0;
    // The text of the highest-numbered group, or of group 1 when there is only group 0.
    virtual std::string_view lastGroup() const = 0;
    // The text of the group that `name` refers to; empty for a name that refers to none.
    virtual std::string_view named(std::string_view name) const = 0;
};

// Groups held as a table: numbered[0] is the whole match, numbered[N] group N; a name gives an entry of numbered.
class TemplateGroups final : public TemplateGroupSource {
public:
    TemplateGroups(std::vector<std::string_view> numbered, std::unordered_map<std::string_view, std::size_t> named)
        : numbered_(std::move(numbered)), named_(std::move(named)) {}

    std::string_view group(std::size_t n) const override { return n < numbered_.size() ? numbered_[n] : ""; }
    std::string_view lastGroup() const override { return group(numbered_.size() > 1 ? numbered_.size() - 1 : 1); }
    std::string_view named(std::string_view name) const override {
        const auto found = named_.find(name);
        return found == named_.end() ? std::string_view{} : group(found->second);
    }

private:
    std::vector<std::string_view> numbered_;
    std::unordered_map<std::string_view, std::size_t> named_;
};

// Expands a template in the regex library's default (Perl) format syntax, as the library's own formatter does for
// a match with these groups: $N, ${N}, $+{name}, $&, $+, $$, the $MATCH family, and the backslash escapes with
// \l \u \L \U \E case changes. A reference to a group that does not exist gives the empty text.
// Templates are expanded over captured texts rather than over a match, so that no text of an event ever has to
// become part of a pattern.
std::string expandTemplate(std::string_view tmpl, const TemplateGroupSource& groups);

}  // namespace corvane
