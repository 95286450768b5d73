#pragma once

#include <string>

#include "core/logging/log_level.h"

namespace corvane {

// The enumerations that configuration texts and events carry. Each parser matches the names regardless of
// letter case (nothing is trimmed) and, for any other text, logs a warning and returns the default named here.

enum class Environment : int { prod = 0, stage = 1 };
enum class SourceType : int { host = 0, component = 1 };
enum class SourceCategory : int { DESKTOP = 0, MOBILE = 1, WEB = 2, SERVICE = 3, UNKNOWN = 4 };
// "default": the tracking flag and account type decide; "true": granted; "false": denied.
enum class Consent : int { useDefault = 0, granted = 1, denied = 2 };

Environment environmentFromString(const std::string& text);        // default: stage
LogLevel logLevelFromString(const std::string& text);              // default: error
SourceType sourceTypeFromString(const std::string& text);          // default: component
SourceCategory sourceCategoryFromString(const std::string& text);  // default: UNKNOWN; "UNKNOWN" is not a name
Consent consentFromString(const std::string& text);                // default: default

// "prod", "stage"; "unknown" for other values.
std::string toString(Environment environment);
// "DESKTOP", "MOBILE", "WEB", "SERVICE"; "UNKNOWN" for every other value.
std::string toString(SourceCategory category);

}  // namespace corvane
