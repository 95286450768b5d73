#include "core/network/online_flag.h"

#include <atomic>

namespace corvane {
namespace {

std::atomic<bool> processOnline{false};

}  // namespace

bool isOnline(bool& online) {
    online = processOnline.load();
    return true;
}

void setOnline(bool online) {
    processOnline.store(online);
}

}  // namespace corvane
