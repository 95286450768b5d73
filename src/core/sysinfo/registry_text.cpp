#include "core/sysinfo/registry_text.h"

#include <algorithm>

namespace corvane::sysinfo {

std::wstring readRegistryString(const RegistryStringQuery& query) {
    std::uint32_t bytes = 0;
    // A value smaller than one character has no text, and a second query with an empty buffer would only ask for
    // the size again.
    if (!query(nullptr, bytes) || bytes < sizeof(wchar_t)) return {};

    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    std::uint32_t written = static_cast<std::uint32_t>(text.size() * sizeof(wchar_t));
    if (!query(text.data(), written)) return {};

    // The value may have shrunk between the two queries; only what the second one wrote counts, and the text ends
    // at its first NUL.
    text.resize(std::min<std::size_t>(text.size(), written / sizeof(wchar_t)));
    text.resize(std::min(text.size(), text.find(L'\0')));
    return text;
}

}  // namespace corvane::sysinfo
