#include "ingest/event/device_presets.h"

#include <cstdint>

#include "core/network/online_flag.h"
#include "core/sysinfo/device_facts.h"

namespace corvane {

namespace {

// The fact of `getter`, or an empty text when the platform does not give it.
std::string fact(bool (*getter)(std::string&)) {
    std::string value;
    return getter(value) ? value : std::string();
}

void addFact(StringMap& map, const std::string& key, bool (*getter)(std::string&)) {
    std::string value;
    if (getter(value)) map[key] = value;
}

void addFact(StringMap& map, const std::string& key, bool (*getter)(std::uint64_t&)) {
    std::uint64_t value = 0;
    if (getter(value)) map[key] = std::to_string(value);
}

}  // namespace

std::string makeBasePreset() {
    std::string preset;
    PayloadWriter(preset, false)
        .entityDatasdk({{"version", kSdkVersion}})
        .eventDeviceGuid(fact(sysinfo::getMachineId))
        .sourceDevice(fact(sysinfo::getBiosInfo))
        .sourcePlatform(fact(sysinfo::getPlatform))
        .sourceOsVersion(fact(sysinfo::getOSVersion))
        .write();
    return preset;
}

std::string makeUserAgentPreset() {
    std::string preset;
    PayloadWriter(preset, false).eventUserAgent(fact(sysinfo::getUserAgent)).write();
    return preset;
}

StringMap collectEnvUserAgent() {
    StringMap env;
    addFact(env, "user_agent", sysinfo::getUserAgent);
    return env;
}

StringMap collectDeviceInfo() {
    StringMap device;
    addFact(device, "cpu_processor", sysinfo::getCpuName);
    addFact(device, "cpu_num_cores", sysinfo::getNumberOfProcessors);
    addFact(device, "cpu_speed", sysinfo::getCpuSpeed);
    addFact(device, "device_guid", sysinfo::getMachineId);
    addFact(device, "device_resolution", sysinfo::getScreenResolution);
    addFact(device, "hdd_size", sysinfo::getDiskSize);
    addFact(device, "nic_guid", sysinfo::getPrimaryMACAddress);
    addFact(device, "ram_size", sysinfo::getRAMSize);
    addFact(device, "pen_touch", sysinfo::getPenAndTouchSupport);
    return device;
}

StringMap collectSourceInfo() {
    StringMap source;
    addFact(source, "device", sysinfo::getBiosInfo);
    addFact(source, "platform", sysinfo::getPlatform);
    addFact(source, "os_version", sysinfo::getOSVersion);
    return source;
}

StringMap collectEnvInfo(const std::string& now) {
    bool online = false;
    isOnline(online);
    StringMap env{{"dts_end", now}, {"offline", boolToString(!online)}};
    addFact(env, "language", sysinfo::getLocale);
    return env;
}

}  // namespace corvane
