#include "core/network/network_alive.h"

#include <windows.h>

namespace corvane {
namespace {

using IsNetworkAliveFunction = BOOL(WINAPI*)(LPDWORD);

// Loaded at the first check and kept loaded: loading takes the loader lock, which the thread that unloads this
// library holds while it waits for the library's threads, and checks run on them.
IsNetworkAliveFunction networkAliveCheck() {
    static const IsNetworkAliveFunction check = []() -> IsNetworkAliveFunction {
        const HMODULE sens = LoadLibraryW(L"sensapi.dll");
        if (sens == nullptr) return nullptr;
        return reinterpret_cast<IsNetworkAliveFunction>(
            reinterpret_cast<void*>(GetProcAddress(sens, "IsNetworkAlive")));
    }();
    return check;
}

}  // namespace

NetworkState queryNetworkAlive() {
    const IsNetworkAliveFunction isNetworkAlive = networkAliveCheck();
    if (isNetworkAlive == nullptr) return NetworkState::online;
    DWORD flags = 0;
    return isNetworkAlive(&flags) ? NetworkState::online : NetworkState::offline;
}

}  // namespace corvane
