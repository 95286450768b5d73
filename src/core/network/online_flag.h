#pragma once

namespace corvane {

// The process-wide online flag: false until the session first learns the network state, then whether the
// network is available. Events record it as they are composed.

// Stores the flag in `online`; always returns true.
bool isOnline(bool& online);

void setOnline(bool online);

}  // namespace corvane
