#include "core/sysinfo/device_facts.h"

#include "core/logging/log.h"
#include "core/sysinfo/device_sources.h"
#include "core/sysinfo/fact_text.h"

namespace corvane::sysinfo {
namespace {

constexpr const char* kLogModule = "sysinfo";

}  // namespace

bool getMachineId(std::string& out) {
    out = machineIdText(source::machineId());
    return !out.empty();
}

bool getBiosInfo(std::string& out) {
    const auto bios = source::biosValues();
    if (!bios) return false;
    out = biosText(bios->manufacturer, bios->family, bios->product);
    return true;
}

bool getOSVersion(std::string& out) {
    const auto version = source::osVersion();
    if (!version) return false;
    out = osVersionText(*version);
    CORVANE_LOG(trace, "os version=%s", out.c_str());
    return true;
}

std::string getProcessorArchitecture() {
    std::string architecture = source::processorArchitecture();
    CORVANE_LOG(trace, "arch=%s", architecture.c_str());
    return architecture;
}

std::string getBitness() {
    return "64";
}

bool getPlatform(std::string& out) {
    static const std::string platform = platformText(source::systemName(), getProcessorArchitecture(), getBitness());
    out = platform;
    return true;
}

bool getCpuName(std::string& out) {
    out = source::cpuName().value_or(std::string());
    return !out.empty();
}

bool getCpuSpeed(std::uint64_t& out) {
    const auto megahertz = source::cpuMegahertz();
    out = std::uint64_t{megahertz.value_or(0)} * 1000000;
    return megahertz.has_value();
}

bool getNumberOfProcessors(std::uint64_t& out) {
    const auto count = source::logicalProcessors();
    if (!count) return false;
    out = *count;
    return true;
}

bool getRAMSize(std::uint64_t& out) {
    const auto memory = source::installedMemoryKilobytes();
    if (memory.failure) CORVANE_LOG(error, "%s returned error=%d", memory.failure->call, memory.failure->error);
    if (!memory.value) return false;
    out = *memory.value * 1024;
    return true;
}

bool getDiskSize(std::uint64_t& out) {
    const auto disk = source::systemDiskBytes();
    if (disk.failure) CORVANE_LOG(error, "%s returned error=%d", disk.failure->call, disk.failure->error);
    if (!disk.value) return false;
    out = *disk.value;
    return true;
}

bool getScreenResolution(std::string& out) {
    const auto screen = source::screenSize();
    if (!screen) return false;
    out = screenText(screen->width, screen->height);
    return true;
}

bool getPenAndTouchSupport(std::string& out) {
    const auto input = source::touchInput();
    if (!input) return false;
    out = penAndTouchText(input->maximumTouches, input->digitizer);
    return true;
}

bool getPrimaryMACAddress(std::string& out) {
    const auto address = source::primaryEthernetAddress();
    if (const auto& failure = address.failure) {
        if (failure->noMemory) {
            CORVANE_LOG(error, "Error allocating memory needed to call GetAdaptersinfo");
        } else {
            CORVANE_LOG(error, "%s failed with error:%d", failure->call, failure->error);
        }
    }
    if (!address.value) return false;
    out = macAddressText(*address.value);
    return true;
}

bool getLocale(std::string& out) {
    const auto locale = source::userLocale();
    out = locale.value_or(std::string());
    CORVANE_LOG(trace, "locale=%s", out.c_str());
    return locale.has_value();
}

bool getUserAgent(std::string& out) {
    const auto agent = source::userAgent();
    if (agent.value) {
        out = *agent.value;
        return true;
    }
    // Without a buffer to ask with, nothing was learned, not even that the platform cannot say.
    if (!agent.failure || !agent.failure->noMemory) out = "unknown";
    return false;
}

}  // namespace corvane::sysinfo
