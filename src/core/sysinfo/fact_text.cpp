#include "core/sysinfo/fact_text.h"

#include <algorithm>
#include <iterator>

namespace corvane::sysinfo {
namespace {

// The C locale's white space, whatever locale the host process runs in.
constexpr bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string machineIdText(std::string_view raw) {
    std::string text;
    std::ranges::copy_if(raw, std::back_inserter(text), [](char c) { return c != '{' && c != '}'; });
    const auto first = std::ranges::find_if_not(text, isWhiteSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isWhiteSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

std::string biosText(std::string_view manufacturer, std::string_view family, std::string_view product) {
    std::string text;
    text.append(product).append("_").append(manufacturer).append("_").append(family);
    std::ranges::replace_if(text, isWhiteSpace, '-');
    return text;
}

OsVersion decodeVersionWord(std::uint32_t word) {
    const bool hasBuild = (word & 0x80000000u) == 0;
    return {word & 0xFFu, (word >> 8) & 0xFFu, hasBuild ? word >> 16 : 0u};
}

std::string osVersionText(const OsVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.build);
}

std::string architectureName(std::uint16_t code) {
    switch (code) {
        case 0:
            return "x86";
        case 5:
            return "ARM";
        case 9:
            return "x64";
        case 12:
            return "ARM64";
        default:
            return "unknown";
    }
}

std::string architectureOfMachine(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return "x64";
    if (machine == "aarch64" || machine == "arm64") return "ARM64";
    if (machine.starts_with("arm")) return "ARM";
    if (machine.size() == 4 && machine.starts_with('i') && machine.ends_with("86")) return "x86";
    return "unknown";
}

std::string platformText(std::string_view system, std::string_view architecture, std::string_view bitness) {
    std::string text;
    text.append(system).append("-").append(architecture).append(":").append(bitness);
    return text;
}

std::string screenText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string penAndTouchText(int maximumTouches, int digitizer) {
    const bool pen = (digitizer & (kIntegratedPen | kExternalPen)) != 0;
    const bool touch = maximumTouches >= 1 || (digitizer & (kIntegratedTouch | kExternalTouch)) != 0;
    std::string text = pen ? "supports pen; " : "no pen support; ";
    // A touch digitizer that reports no touch points still counts as touch, with a count of 0.
    text += touch ? "supports touch with " + std::to_string(maximumTouches) + " touch points" : "no touch support";
    return text;
}

std::string macAddressText(std::span<const std::uint8_t> address) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : address) {
        if (!text.empty()) text += '-';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace corvane::sysinfo
