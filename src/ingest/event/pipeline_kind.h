#pragma once

#include <string>

namespace corvane {

// The five queues of an ingest instance. The values order the debug statistics and never change.
enum class PipelineKind : int { meta = 0, auth_invalid = 1, auth = 2, anon_invalid = 3, anon = 4 };

// "meta", "auth_invalid", "auth", "anon_invalid", "anon"; "unknown" for any other value.
std::string toString(PipelineKind kind);

}  // namespace corvane
