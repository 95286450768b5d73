#include "core/sysinfo/windows/registry.h"

#include "core/sysinfo/registry_text.h"

namespace corvane::sysinfo {

std::wstring readRegistryString(HKEY root, const std::wstring& subkey, const std::wstring& valueName) {
    return readRegistryString([&](wchar_t* buffer, std::uint32_t& bytes) {
        DWORD size = bytes;
        const LSTATUS status =
            RegGetValueW(root, subkey.c_str(), valueName.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size);
        bytes = size;
        return status == ERROR_SUCCESS;
    });
}

std::optional<std::uint32_t> readRegistryNumber(HKEY root, const std::wstring& subkey, const std::wstring& valueName) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(root, subkey.c_str(), valueName.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

}  // namespace corvane::sysinfo
