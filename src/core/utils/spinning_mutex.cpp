#include "core/utils/spinning_mutex.h"

#include <chrono>

namespace corvane {
namespace {

// Longer than the section it is made for takes when its holder runs: three writes, about five microseconds.
constexpr std::chrono::microseconds kSpinTime{10};

}  // namespace

void SpinningMutex::lock() {
    if (mutex_.try_lock()) return;
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    do {
        if (mutex_.try_lock()) return;
    } while (std::chrono::steady_clock::now() < until);
    mutex_.lock();
}

}  // namespace corvane
