#include "core/json/json_document.h"

#include <string_view>
#include <type_traits>
#include <variant>

namespace corvane {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Hands the reader's events to the document under the guard's limits.
class DocumentBuilder {
public:
    using Ch = char;

    explicit DocumentBuilder(rapidjson::Document& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool value) { return document_.Bool(value); }
    bool Int(int value) { return document_.Int64(value); }
    bool Uint(unsigned value) { return document_.Uint64(value); }
    bool Int64(std::int64_t value) { return document_.Int64(value); }
    bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
    bool Double(double value) { return document_.Double(value); }
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) {
        const auto number = guard_.number(text, length);
        if (!number) return false;
        return std::visit(
            [this](auto value) {
                using Value = decltype(value);
                if constexpr (std::is_same_v<Value, std::int64_t>) return document_.Int64(value);
                if constexpr (std::is_same_v<Value, std::uint64_t>) return document_.Uint64(value);
                if constexpr (std::is_same_v<Value, double>) return document_.Double(value);
            },
            *number);
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool copy) { return document_.String(text, length, copy); }
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
    bool StartObject() { return guard_.enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        guard_.leave();
        return document_.EndObject(members);
    }
    bool StartArray() { return guard_.enter() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        guard_.leave();
        return document_.EndArray(elements);
    }

    const JsonReadGuard& guard() const { return guard_; }

private:
    rapidjson::Document& document_;
    JsonReadGuard guard_;
};

}  // namespace

JsonReadResult parseDocument(rapidjson::Document& document, const std::string& text) {
    const char* input = text.c_str();
    std::size_t skipped = 0;
    if (std::string_view(text).starts_with(kByteOrderMark)) skipped = kByteOrderMark.size();

    JsonReadResult result;
    // The document takes the new root only when the generator succeeds; a refused text leaves it as it was.
    auto generate = [&](rapidjson::Document& target) {
        rapidjson::StringStream stream(input + skipped);
        rapidjson::Reader reader;
        DocumentBuilder builder(target);
        result = builder.guard().result(reader.Parse<kJsonReadFlags>(stream, builder));
        return result.ok();
    };
    document.Populate(generate);
    if (!result.ok()) result.offset += skipped;
    return result;
}

}  // namespace corvane
