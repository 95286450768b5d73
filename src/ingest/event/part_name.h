#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The name of an event store's part file, as its manifest records it: GUID text, 36 characters in the
// 8-4-4-4-12 form of hexadecimal digits. Nothing else is ever taken for one, so a record of a damaged
// manifest can never name a file outside the store's folder.
class PartName {
public:
    // A new random name, in lower case.
    static PartName generate();
    // The name that `text` spells, or none when it is no GUID text.
    static std::optional<PartName> parse(std::string_view text);

    const std::string& text() const { return text_; }
    operator std::string_view() const { return text_; }
    bool operator==(const PartName&) const = default;

private:
    explicit PartName(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

}  // namespace corvane
