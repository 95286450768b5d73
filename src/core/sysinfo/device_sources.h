#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sysinfo/fact_text.h"

// The raw device facts as the platform gives them, asked afresh at every call. Each source is one platform query
// with no policy of its own; a fact that the platform has no source for comes back empty.
namespace corvane::sysinfo::source {

// A platform call that failed.
struct CallFailure {
    const char* call = "";  // the call's name, as log lines show it
    int error = 0;          // the error number it gave
    bool noMemory = false;  // a buffer for the call could not be allocated, so it was not made
};

// A fact that a platform call may fail to give. Neither a value nor a failure: the platform has no such fact.
template <typename T>
struct Sourced {
    std::optional<T> value;
    std::optional<CallFailure> failure;
};

struct BiosValues {
    std::string manufacturer;
    std::string family;
    std::string product;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

struct TouchInput {
    int maximumTouches = 0;
    int digitizer = 0;  // the capability bits of fact_text.h
};

// The system's name in the platform text ("Win", "Linux").
std::string systemName();

// The machine id as stored, empty when there is none.
std::string machineId();

// The firmware's system description; empty when the platform has none at all.
std::optional<BiosValues> biosValues();

std::optional<OsVersion> osVersion();

// The processor architecture's name as architectureName() gives it.
std::string processorArchitecture();

std::optional<std::string> cpuName();
std::optional<std::uint32_t> cpuMegahertz();
std::optional<std::uint64_t> logicalProcessors();

Sourced<std::uint64_t> installedMemoryKilobytes();

// Total size of the system volume as available to the user.
Sourced<std::uint64_t> systemDiskBytes();

// The primary display's size.
std::optional<ScreenSize> screenSize();

std::optional<TouchInput> touchInput();

// The hardware address of the first Ethernet adapter.
Sourced<std::vector<std::uint8_t>> primaryEthernetAddress();

// The user's default locale name.
std::optional<std::string> userLocale();

// The browser user-agent string.
Sourced<std::string> userAgent();

}  // namespace corvane::sysinfo::source
