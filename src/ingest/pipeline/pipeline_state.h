#pragma once

#include <iosfwd>

namespace corvane {

// How far a pipeline may go with its events: Off refuses them, SaveOnly stores them, On stores and sends them.
// The values are ordered, so that the lower of two states is the more restrictive one.
enum class PipelineState : int { Off = 0, SaveOnly = 1, On = 2 };

// "Off", "SaveOnly" or "On"; nothing for any other value.
std::ostream& operator<<(std::ostream& out, PipelineState state);

}  // namespace corvane
