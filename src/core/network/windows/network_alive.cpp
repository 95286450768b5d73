#include "core/network/network_alive.h"

#include <windows.h>

#include <memory>
#include <type_traits>

namespace corvane {
namespace {

struct LibraryFree {
    void operator()(HMODULE library) const { FreeLibrary(library); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFree>;

using IsNetworkAliveFunction = BOOL(WINAPI*)(LPDWORD);

}  // namespace

NetworkState queryNetworkAlive() {
    // Loaded per call: the check is rare (each start, each restart, each offline poll) and holds nothing open.
    const Library sens{LoadLibraryW(L"sensapi.dll")};
    if (!sens) return NetworkState::online;
    const auto isNetworkAlive =
        reinterpret_cast<IsNetworkAliveFunction>(reinterpret_cast<void*>(GetProcAddress(sens.get(), "IsNetworkAlive")));
    if (!isNetworkAlive) return NetworkState::online;
    DWORD flags = 0;
    return isNetworkAlive(&flags) ? NetworkState::online : NetworkState::offline;
}

}  // namespace corvane
