#include "core/sysinfo/device_sources.h"

// windows.h comes before the headers that build on it.
#include "core/sysinfo/windows/registry.h"

#include <iphlpapi.h>
#include <shlobj.h>
#include <urlmon.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/filesystem/text_conversion.h"

namespace corvane::sysinfo::source {
namespace {

const wchar_t* const kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
const wchar_t* const kProcessorKey = L"Hardware\\Description\\System\\CentralProcessor\\0";

std::string readMachineString(const wchar_t* subkey, const wchar_t* valueName) {
    return toUtf8(readRegistryString(HKEY_LOCAL_MACHINE, subkey, valueName));
}

struct HeapRelease {
    void operator()(void* block) const { ::HeapFree(GetProcessHeap(), 0, block); }
};
using AdapterBuffer = std::unique_ptr<IP_ADAPTER_INFO, HeapRelease>;

AdapterBuffer allocateAdapters(ULONG bytes) {
    return AdapterBuffer(static_cast<IP_ADAPTER_INFO*>(HeapAlloc(GetProcessHeap(), 0, bytes)));
}

int lastError() {
    return static_cast<int>(GetLastError());
}

}  // namespace

std::string systemName() {
    return "Win";
}

std::string machineId() {
    return readMachineString(L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId");
}

std::optional<BiosValues> biosValues() {
    return BiosValues{.manufacturer = readMachineString(kBiosKey, L"SystemManufacturer"),
                      .family = readMachineString(kBiosKey, L"SystemFamily"),
                      .product = readMachineString(kBiosKey, L"SystemProductName")};
}

std::optional<OsVersion> osVersion() {
    return decodeVersionWord(GetVersion());
}

std::string processorArchitecture() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return architectureName(info.wProcessorArchitecture);
}

std::optional<std::string> cpuName() {
    return readMachineString(kProcessorKey, L"ProcessorNameString");
}

std::optional<std::uint32_t> cpuMegahertz() {
    return readRegistryNumber(HKEY_LOCAL_MACHINE, kProcessorKey, L"~MHz");
}

std::optional<std::uint64_t> logicalProcessors() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

Sourced<std::uint64_t> installedMemoryKilobytes() {
    ULONGLONG kilobytes = 0;
    if (!GetPhysicallyInstalledSystemMemory(&kilobytes)) {
        return {.failure = CallFailure{.call = "GetPhysicallyInstalledSystemMemory", .error = lastError()}};
    }
    return {.value = kilobytes};
}

Sourced<std::uint64_t> systemDiskBytes() {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER freeBytes{};
    if (!SHGetDiskFreeSpaceExW(L"C:", &available, &total, &freeBytes)) {
        return {.failure = CallFailure{.call = "SHGetDiskFreeSpace", .error = lastError()}};
    }
    return {.value = total.QuadPart};
}

std::optional<ScreenSize> screenSize() {
    return ScreenSize{.width = GetSystemMetrics(SM_CXSCREEN), .height = GetSystemMetrics(SM_CYSCREEN)};
}

std::optional<TouchInput> touchInput() {
    return TouchInput{.maximumTouches = GetSystemMetrics(SM_MAXIMUMTOUCHES),
                      .digitizer = GetSystemMetrics(SM_DIGITIZER)};
}

Sourced<std::vector<std::uint8_t>> primaryEthernetAddress() {
    static constexpr CallFailure kNoMemory{.call = "GetAdaptersInfo", .noMemory = true};
    // Room for one adapter first; a longer list says how much it needs.
    ULONG bytes = sizeof(IP_ADAPTER_INFO);
    AdapterBuffer adapters = allocateAdapters(bytes);
    if (!adapters) return {.failure = kNoMemory};
    ULONG answer = GetAdaptersInfo(adapters.get(), &bytes);
    if (answer == ERROR_BUFFER_OVERFLOW) {
        adapters.reset();
        adapters = allocateAdapters(bytes);
        if (!adapters) return {.failure = kNoMemory};
        answer = GetAdaptersInfo(adapters.get(), &bytes);
    }
    if (answer != NO_ERROR) {
        return {.failure = CallFailure{.call = "GetAdaptersInfo", .error = static_cast<int>(answer)}};
    }
    for (const IP_ADAPTER_INFO* adapter = adapters.get(); adapter; adapter = adapter->Next) {
        if (adapter->Type != MIB_IF_TYPE_ETHERNET) continue;
        const auto length = std::min<std::size_t>(adapter->AddressLength, sizeof(adapter->Address));
        return {.value = std::vector<std::uint8_t>(adapter->Address, adapter->Address + length)};
    }
    return {};
}

std::optional<std::string> userLocale() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) <= 0) return std::nullopt;
    return toUtf8(name);
}

Sourced<std::string> userAgent() {
    static constexpr DWORD kBufferBytes = 512;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferBytes]());
    if (!buffer) return {.failure = CallFailure{.call = "ObtainUserAgentString", .noMemory = true}};
    DWORD size = kBufferBytes;
    const HRESULT result = ObtainUserAgentString(0, buffer.get(), &size);
    if (result != S_OK)
        return {.failure = CallFailure{.call = "ObtainUserAgentString", .error = static_cast<int>(result)}};
    return {.value = std::string(buffer.get(), strnlen(buffer.get(), kBufferBytes))};
}

}  // namespace corvane::sysinfo::source
