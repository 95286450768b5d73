#pragma once

#include <cstdint>
#include <string>

// Facts about the machine that events carry. Each getter asks the platform anew, fills its out-parameter and
// returns whether the fact could be had; none throws. A numeric out-parameter is meaningless when its getter
// returns false, except that getCpuSpeed then holds 0. All may be called from any thread.
namespace corvane::sysinfo {

// The machine's id without braces or surrounding white space; false when it is empty (also then written).
bool getMachineId(std::string& out);

// product "_" manufacturer "_" family with white space replaced by "-"; "__" when the values are missing.
bool getBiosInfo(std::string& out);

// "major.minor.build" of the operating system as the platform reports it to this process.
bool getOSVersion(std::string& out);

// system "-" architecture ":" bitness, e.g. "Win-x64:64"; computed once per process.
bool getPlatform(std::string& out);

// The processor's name as the platform has it, untrimmed; false when empty.
bool getCpuName(std::string& out);

// The processor's speed in hertz.
bool getCpuSpeed(std::uint64_t& out);

// The number of logical processors.
bool getNumberOfProcessors(std::uint64_t& out);

// Installed memory in bytes.
bool getRAMSize(std::uint64_t& out);

// Total size in bytes of the system disk as available to the user.
bool getDiskSize(std::uint64_t& out);

// width "x" height of the primary display in pixels.
bool getScreenResolution(std::string& out);

// ("supports pen; " or "no pen support; ") then ("supports touch with N touch points" or "no touch support").
bool getPenAndTouchSupport(std::string& out);

// The first Ethernet adapter's address as HH-HH-HH-HH-HH-HH; out is untouched when there is none.
bool getPrimaryMACAddress(std::string& out);

// The user's default locale name; empty and false when there is none.
bool getLocale(std::string& out);

// The browser user-agent string; "unknown" and false when the platform cannot give it.
bool getUserAgent(std::string& out);

// One of "x86", "ARM", "x64", "ARM64", "unknown".
std::string getProcessorArchitecture();

// Always "64": the library is built for 64-bit processes only.
std::string getBitness();

}  // namespace corvane::sysinfo
