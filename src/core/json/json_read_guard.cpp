#include "core/json/json_read_guard.h"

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

std::optional<JsonNumber> JsonReadGuard::number(const char* text, std::size_t length) {
    auto value = readJsonNumber({text, length});
    if (!value) refusal_ = JsonErrorCode::number_too_big;
    return value;
}

JsonReadResult JsonReadGuard::result(const rapidjson::ParseResult& parsed) const {
    if (!parsed.IsError()) return {};
    if (parsed.Code() == rapidjson::kParseErrorTermination && refusal_) {
        const std::string reason = *refusal_ == JsonErrorCode::number_too_big
                                       ? rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig)
                                       : depthReason();
        return {*refusal_, parsed.Offset(), reason};
    }
    return {static_cast<JsonErrorCode>(parsed.Code()), parsed.Offset(), rapidjson::GetParseError_En(parsed.Code())};
}

}  // namespace corvane
