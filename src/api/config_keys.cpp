#include "api/config_keys.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "api/arguments.h"
#include "core/json/json_document.h"
#include "core/logging/log.h"
#include "core/types/error.h"

namespace corvane {
namespace {

constexpr const char* kLogModule = "api";

constexpr ConfigLevel S = ConfigLevel::session;
constexpr ConfigLevel I = ConfigLevel::ingest;
constexpr bool kText = true;
constexpr bool kOther = false;

// Indexed by key. Heartbeat comes last although its member precedes the two switches in the document: the keys
// were numbered as they were added.
constexpr std::array<ConfigKey, 36> kKeys{{
    {"reserved.network.pollInterval", S, kOther},
    {"reserved.log.prefix", S, kText},
    {"reserved.log.level", S, kText},
    {"reserved.error.retryInterval", S, kOther},
    {"reserved.filerotation.logFileRotationSize", S, kOther},
    {"reserved.filerotation.logFileRetentionPeriod", S, kOther},
    {"reserved.filerotation.logFolderSize", S, kOther},
    {"reserved.permission.endpoint.stage.urn", S, kText},
    {"reserved.permission.endpoint.stage.ttl", S, kOther},
    {"reserved.permission.endpoint.prod.urn", S, kText},
    {"reserved.permission.endpoint.prod.ttl", S, kOther},
    {"reserved.identity.endpoint.stage.urn", S, kText},
    {"reserved.identity.endpoint.stage.ttl", S, kOther},
    {"reserved.identity.endpoint.prod.urn", S, kText},
    {"reserved.identity.endpoint.prod.ttl", S, kOther},
    {"setup.ingest.project", I, kText},
    {"setup.ingest.apiKey", I, kText},
    {"setup.ingest.environment", I, kText},
    {"setup.ingest.sourceType", I, kText},
    {"setup.ingest.sourceCategory", I, kText},
    {"setup.ingest.consent", I, kText},
    {"reserved.validation.flag", I, kOther},
    {"reserved.validation.rules", I, kOther},
    {"reserved.event.standardKeyPrefixes", I, kOther},
    {"reserved.event.batchSize", I, kOther},
    {"reserved.event.batchInterval", I, kOther},
    {"reserved.event.pauseInterval", I, kOther},
    {"reserved.filerotation.eventFileRotationSize", I, kOther},
    {"reserved.filerotation.eventFileRetentionPeriod", I, kOther},
    {"reserved.filerotation.eventFolderSize", I, kOther},
    {"reserved.filerotation.invalidEventFileRotationSize", I, kOther},
    {"reserved.filerotation.invalidEventFileRetentionPeriod", I, kOther},
    {"reserved.filerotation.invalidEventFolderSize", I, kOther},
    {"reserved.heartbeat.interval", I, kOther},
    {"reserved.event.orphanInstanceEnabled", I, kOther},
    {"reserved.event.flushOnStopEnabled", I, kOther},
}};

std::string jsonString(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return {buffer.GetString(), buffer.GetSize()};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The UTF-16 unit that the first four characters of `digits` write in hexadecimal, if they do.
std::optional<unsigned> hexUnit(std::string_view digits) {
    if (digits.size() < 4) return std::nullopt;
    unsigned unit = 0;
    const char* const end = digits.data() + 4;
    const auto [stop, error] = std::from_chars(digits.data(), end, unit, 16);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return unit;
}

bool isHighSurrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Appends the mended form of the escape whose backslash is at `at` and returns the number of characters after
// the backslash that it took. An escape that JSON has not loses its backslash, and its next character is read as
// any other; half a surrogate pair escaped alone becomes U+FFFD.
std::size_t mendEscape(std::string_view text, std::size_t at, std::string& mended) {
    static constexpr std::string_view kEscaped = "\"\\/bfnrt";
    const std::string_view rest = text.substr(at + 1);
    if (rest.empty()) return 0;
    if (rest.front() != 'u') {
        if (kEscaped.find(rest.front()) == std::string_view::npos) return 0;
        mended.append(text.substr(at, 2));
        return 1;
    }
    const auto unit = hexUnit(rest.substr(1));
    if (!unit) return 0;
    if (isHighSurrogate(*unit)) {
        if (const auto low = hexUnit(rest.substr(std::min<std::size_t>(7, rest.size())));
            rest.substr(5, 2) == "\\u" && low && isLowSurrogate(*low)) {
            mended.append(text.substr(at, 12));
            return 11;
        }
    } else if (!isLowSurrogate(*unit)) {
        mended.append(text.substr(at, 6));
        return 5;
    }
    mended += kReplacement;
    return 5;
}

// `text` with its strings mended: their escapes as mendEscape leaves them, and each raw control character as
// U+FFFD. What lies outside the strings stays as it is, so the mended text is JSON exactly when the text is JSON
// but for its strings, wherever their faults lie.
std::string withStringsMended(std::string_view text) {
    std::string mended;
    mended.reserve(text.size());
    bool inString = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') inString = !inString;
        if (inString && c == '\\') {
            at += mendEscape(text, at, mended);
        } else if (inString && static_cast<unsigned char>(c) < 0x20) {
            mended += kReplacement;
        } else {
            mended += c;
        }
    }
    return mended;
}

// Throws invalid_argument when the text of a text member holds a control character: those texts go into
// request headers, file names and URLs.
void requirePlain(std::string_view text) {
    if (!isAcceptedText(text, TextUse::plain)) {
        throw makeError(CorvaneError::invalid_argument, "the text holds a control character");
    }
}

}  // namespace

const ConfigKey& configKey(int key) {
    if (key < 0 || key >= static_cast<int>(kKeys.size())) {
        CORVANE_LOG(warn, "unknown config key=%d", key);
        throw makeError(CorvaneError::invalid_argument);
    }
    return kKeys[static_cast<std::size_t>(key)];
}

std::string configValueJson(const ConfigKey& key, const std::string& value) {
    if (!isAcceptedText(value, TextUse::content)) throw makeError(CorvaneError::invalid_json, "the value is not UTF-8");
    rapidjson::Document document;
    if (parseDocument(document, value).ok()) {
        if (!key.holdsText) return value;
        if (document.IsString()) {
            requirePlain({document.GetString(), document.GetStringLength()});
            return value;
        }
    } else if (parseDocument(document, withStringsMended(value)).ok()) {
        // JSON but for its strings: a value the host wrote as JSON, and wrote wrong. Taken as text it would be
        // stored quotes and all, or dropped.
        throw makeError(CorvaneError::invalid_json, "the value holds an invalid string");
    } else if (!key.holdsText) {
        return value;
    }
    // Any other value of a text member is the text itself.
    requirePlain(value);
    return jsonString(value);
}

}  // namespace corvane
