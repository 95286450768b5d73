#include "core/types/enums.h"

#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include "core/logging/log.h"

namespace corvane {
namespace {

constexpr const char* kLogModule = "types";

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

template <typename Enum, std::size_t N>
std::optional<Enum> match(const std::array<std::pair<std::string_view, Enum>, N>& names, const std::string& text) {
    for (const auto& [name, value] : names) {
        if (sameIgnoringCase(name, text)) return value;
    }
    return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, Environment>, 2> kEnvironments = {{
    {"prod", Environment::prod},
    {"stage", Environment::stage},
}};

constexpr std::array<std::pair<std::string_view, LogLevel>, 7> kLogLevels = {{
    {"off", LogLevel::off},
    {"always", LogLevel::always},
    {"error", LogLevel::error},
    {"warn", LogLevel::warn},
    {"info", LogLevel::info},
    {"debug", LogLevel::debug},
    {"trace", LogLevel::trace},
}};

constexpr std::array<std::pair<std::string_view, SourceType>, 2> kSourceTypes = {{
    {"host", SourceType::host},
    {"component", SourceType::component},
}};

constexpr std::array<std::pair<std::string_view, SourceCategory>, 4> kSourceCategories = {{
    {"DESKTOP", SourceCategory::DESKTOP},
    {"MOBILE", SourceCategory::MOBILE},
    {"WEB", SourceCategory::WEB},
    {"SERVICE", SourceCategory::SERVICE},
}};

constexpr std::array<std::pair<std::string_view, Consent>, 3> kConsents = {{
    {"default", Consent::useDefault},
    {"true", Consent::granted},
    {"false", Consent::denied},
}};

}  // namespace

Environment environmentFromString(const std::string& text) {
    if (auto value = match(kEnvironments, text)) return *value;
    CORVANE_SLOG(warn, "unknown environment: " << text << " defaulting to stage");
    return Environment::stage;
}

LogLevel logLevelFromString(const std::string& text) {
    if (auto value = match(kLogLevels, text)) return *value;
    CORVANE_SLOG(warn, "unknown loglevel: " << text << " defaulting to error");
    return LogLevel::error;
}

SourceType sourceTypeFromString(const std::string& text) {
    if (auto value = match(kSourceTypes, text)) return *value;
    CORVANE_SLOG(warn, "unknown source type: " << text << " defaulting to component");
    return SourceType::component;
}

SourceCategory sourceCategoryFromString(const std::string& text) {
    if (auto value = match(kSourceCategories, text)) return *value;
    CORVANE_SLOG(warn, "unknown source category: " << text << " defaulting to UNKNOWN");
    return SourceCategory::UNKNOWN;
}

Consent consentFromString(const std::string& text) {
    if (auto value = match(kConsents, text)) return *value;
    CORVANE_SLOG(warn, "unknown consent: " << text << " defaulting to default");
    return Consent::useDefault;
}

std::string toString(Environment environment) {
    switch (environment) {
        case Environment::prod:
            return "prod";
        case Environment::stage:
            return "stage";
    }
    return "unknown";
}

std::string toString(SourceCategory category) {
    for (const auto& [name, value] : kSourceCategories) {
        if (value == category) return std::string(name);
    }
    return "UNKNOWN";
}

}  // namespace corvane
