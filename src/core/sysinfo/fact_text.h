#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How each device fact is written as text. The platform sources hand over raw values; these functions give
// every platform the same shapes.
namespace corvane::sysinfo {

// Operating-system version as major, minor and build.
struct OsVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
};

// Digitizer capability bits, as the pen and touch query reports them.
inline constexpr int kIntegratedTouch = 0x01;
inline constexpr int kExternalTouch = 0x02;
inline constexpr int kIntegratedPen = 0x04;
inline constexpr int kExternalPen = 0x08;

// The machine id without any brace and without white space at either end.
std::string machineIdText(std::string_view raw);

// product "_" manufacturer "_" family, with every white-space character replaced by "-".
std::string biosText(std::string_view manufacturer, std::string_view family, std::string_view product);

// Splits a packed version word: major in bits 0-7, minor in bits 8-15, build in bits 16-31 unless bit 31 is set.
OsVersion decodeVersionWord(std::uint32_t word);

// "major.minor.build".
std::string osVersionText(const OsVersion& version);

// Name of a processor-architecture code: 0 "x86", 5 "ARM", 9 "x64", 12 "ARM64", anything else "unknown".
std::string architectureName(std::uint16_t code);

// The same names for a kernel's machine text ("x86_64", "aarch64", ...).
std::string architectureOfMachine(std::string_view machine);

// system "-" architecture ":" bitness, e.g. "Win-x64:64".
std::string platformText(std::string_view system, std::string_view architecture, std::string_view bitness);

// width "x" height.
std::string screenText(int width, int height);

// Whether a pen is there, then whether touch is and with how many touch points.
std::string penAndTouchText(int maximumTouches, int digitizer);

// Each byte as two upper-case hexadecimal digits, joined by "-".
std::string macAddressText(std::span<const std::uint8_t> address);

}  // namespace corvane::sysinfo
