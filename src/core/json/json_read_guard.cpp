#include "core/json/json_read_guard.h"

#include <cstring>

#include <rapidjson/error/en.h>

#include "core/json/json_limits.h"

namespace corvane {

namespace {

const std::string& depthReason() {
    static const std::string reason = "The document nests deeper than " + std::to_string(kMaxJsonDepth) + " levels.";
    return reason;
}

}  // namespace

bool JsonReadGuard::enter() {
    if (depth_ >= kMaxJsonDepth) {
        refusal_ = JsonErrorCode::unspecific_syntax_error;
        return false;
    }
    ++depth_;
    return true;
}

bool JsonReadGuard::text(const char* text, std::size_t length) {
    // A surrogate in UTF-8 is ED followed by A0 to BF; the reader lets none through from the text itself.
    const char* const end = text + length;
    for (const char* at = text; (at = static_cast<const char*>(std::memchr(at, '\xED', end - at))) != nullptr;) {
        if (++at != end && static_cast<unsigned char>(*at) >= 0xA0) {
            refusal_ = JsonErrorCode::string_unicode_surrogate_invalid;
            return false;
        }
    }
    return true;
}

std::optional<JsonNumber> JsonReadGuard::number(const char* text, std::size_t length) {
    auto value = readJsonNumber({text, length});
    if (!value) refusal_ = JsonErrorCode::number_too_big;
    return value;
}

JsonReadResult JsonReadGuard::result(const rapidjson::ParseResult& parsed) const {
    if (!parsed.IsError()) return {};
    if (parsed.Code() == rapidjson::kParseErrorTermination && refusal_) {
        const std::string reason = *refusal_ == JsonErrorCode::unspecific_syntax_error
                                       ? depthReason()
                                       : rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(*refusal_));
        return {*refusal_, parsed.Offset(), reason};
    }
    return {static_cast<JsonErrorCode>(parsed.Code()), parsed.Offset(), rapidjson::GetParseError_En(parsed.Code())};
}

}  // namespace corvane
