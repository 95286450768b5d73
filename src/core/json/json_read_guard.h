#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include "core/json/json_error.h"
#include "core/json/json_number.h"
#include "core/logging/utf8_text.h"

namespace corvane {

// Every read of the library: the reader's default syntax, with each number handed over as its text so that
// it is converted exactly (see readJsonNumber). The guard checks the encoding of the decoded strings.
inline constexpr unsigned kJsonReadFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseNumbersAsStringsFlag;

// What one read came to.
struct JsonReadResult {
    JsonErrorCode code = JsonErrorCode::success;
    std::size_t offset = 0;  // where the reader stopped, in characters from the start of its input
    std::string reason;      // the English text of the failure

    bool ok() const { return code == JsonErrorCode::success; }
};

// The limits that every reader handler of the library enforces: no container deeper than kMaxJsonDepth, no
// number beyond the range of a double and no string that is no UTF-8 once decoded. The handler stops the reader
// by answering false; the guard remembers why, so that the result gives the real reason rather than a stop on
// request.
class JsonReadGuard {
public:
    // A container begins; false when it would lie deeper than the limit.
    bool enter();
    void leave() { --depth_; }

    // Whether a decoded string or member name is UTF-8 and so may be taken. The check follows the decoding, so
    // that it also finds half of a surrogate pair escaped alone, which the reader decodes to a surrogate.
    bool text(const char* text, std::size_t length) {
        // Most texts are ASCII throughout, which needs no decoding; the first other byte starts a character.
        const std::size_t ascii = asciiPrefix(reinterpret_cast<const unsigned char*>(text), length);
        return ascii == length || decodes(text + ascii, length - ascii);
    }

    // The number of the reader's text, or nothing when it does not fit a double.
    std::optional<JsonNumber> number(const char* text, std::size_t length);

    // Converts the reader's text of a number and hands the value to the handler's Int64, Uint64 or Double, by
    // its kind; false, which stops the reader, when it does not fit a double.
    template <typename Handler>
    bool deliverNumber(Handler& handler, const char* text, std::size_t length) {
        const auto value = number(text, length);
        if (!value) return false;
        return std::visit(
            [&handler](auto kind) {
                using Kind = decltype(kind);
                if constexpr (std::is_same_v<Kind, std::int64_t>) return handler.Int64(kind);
                if constexpr (std::is_same_v<Kind, std::uint64_t>) return handler.Uint64(kind);
                if constexpr (std::is_same_v<Kind, double>) return handler.Double(kind);
            },
            *value);
    }

    JsonReadResult result(const rapidjson::ParseResult& parsed) const;

private:
    // text() for what follows the ASCII start.
    bool decodes(const char* text, std::size_t length);

    std::size_t depth_ = 0;
    std::optional<JsonErrorCode> refusal_;
};

// Whether `text` is UTF-8, by the check that every string read from JSON passes.
inline bool isUtf8(std::string_view text) {
    return JsonReadGuard().text(text.data(), text.size());
}

}  // namespace corvane
