#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

namespace corvane {

// Ordering for maps keyed by names that compare without regard to letter case, such as HTTP header names.
struct ci_map_traits {
    // Compares the names byte by byte after lower-casing A to Z; on equal prefixes the shorter name comes first.
    // Only ASCII letters fold, so the order never depends on the process locale.
    struct comp {
        using is_transparent = void;

        bool operator()(std::string_view left, std::string_view right) const noexcept {
            return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                                [](char a, char b) { return fold(a) < fold(b); });
        }

    private:
        static unsigned char fold(char c) noexcept {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
        }
    };
};

namespace http {

// Header names are unique regardless of case; a name keeps the spelling of its first insertion.
using HeaderMap = std::map<std::string, std::string, ci_map_traits::comp>;

}  // namespace http
}  // namespace corvane
