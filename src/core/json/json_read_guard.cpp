#include "core/json/json_read_guard.h"

#include <cstddef>
#include <cstdint>

#include <rapidjson/error/en.h>

#include "core/json/json_limits.h"
#include "core/logging/utf8_text.h"

namespace corvane {

namespace {

const std::string& depthReason() {
    static const std::string reason = "The document nests deeper than " + std::to_string(kMaxJsonDepth) + " levels.";
    return reason;
}

// Why `text` is no UTF-8 as the standard has it (an overlong form, a surrogate, a code point above U+10FFFF, a
// stray or missing continuation byte), or success.
JsonErrorCode encodingFault(const unsigned char* text, std::size_t length) {
    const unsigned char* at = text;
    const unsigned char* const end = text + length;
    while (at != end) {
        std::size_t size = 0;
        switch (checkUtf8Char(at, end, size)) {
            case Utf8Check::valid:
                at += size;
                break;
            case Utf8Check::invalid:
                return JsonErrorCode::string_invalid_encoding;
            case Utf8Check::surrogate:
                return JsonErrorCode::string_unicode_surrogate_invalid;
        }
    }
    return JsonErrorCode::success;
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

bool JsonReadGuard::decodes(const char* text, std::size_t length) {
    const JsonErrorCode fault = encodingFault(reinterpret_cast<const unsigned char*>(text), length);
    if (fault == JsonErrorCode::success) return true;
    refusal_ = fault;
    return false;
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
