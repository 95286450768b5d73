#include "core/json/json_document.h"

#include <optional>
#include <string_view>

#include "core/json/zero_exponent_stream.h"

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
        return guard_.deliverNumber(*this, text, length);
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool copy) {
        return guard_.text(text, length) && document_.String(text, length, copy);
    }
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy) {
        return guard_.text(text, length) && document_.Key(text, length, copy);
    }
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

// Follows the reader's events under the same guard as DocumentBuilder and keeps only the kind of the root.
class Scanner : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Scanner> {
public:
    bool Default() { return root(false); }
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) {
        return root(false) && guard_.number(text, length).has_value();
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool) { return root(false) && guard_.text(text, length); }
    bool Key(const Ch* text, rapidjson::SizeType length, bool) { return guard_.text(text, length); }
    bool StartObject() { return root(true) && guard_.enter(); }
    bool EndObject(rapidjson::SizeType) {
        guard_.leave();
        return true;
    }
    bool StartArray() { return root(false) && guard_.enter(); }
    bool EndArray(rapidjson::SizeType) {
        guard_.leave();
        return true;
    }

    const JsonReadGuard& guard() const { return guard_; }
    bool objectRoot() const { return objectRoot_.value_or(false); }

private:
    bool root(bool object) {
        if (!objectRoot_) objectRoot_ = object;
        return true;
    }

    JsonReadGuard guard_;
    std::optional<bool> objectRoot_;
};

// Where the reader starts in `text`: after a byte-order mark, when there is one.
std::size_t startOf(const std::string& text) {
    return std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// Reads the text at `input` through `handler`. A number that the reader finds too big may be a zero with a large
// exponent; a second read with `clearZeroExponents` takes it as the zero it is and changes nothing else.
template <typename Handler>
JsonReadResult readFrom(const char* input, bool clearZeroExponents, Handler& handler) {
    rapidjson::Reader reader;
    rapidjson::StringStream stream(input);
    if (!clearZeroExponents) return handler.guard().result(reader.Parse<kJsonReadFlags>(stream, handler));
    ZeroExponentStream zeroes(stream);
    return handler.guard().result(reader.Parse<kJsonReadFlags>(zeroes, handler));
}

}  // namespace

JsonReadResult parseDocument(rapidjson::Document& document, const std::string& text) {
    const char* input = text.c_str() + startOf(text);
    JsonReadResult result;
    // The document takes the new root only when the generator succeeds; a refused text leaves it as it was.
    bool clearZeroExponents = false;
    auto generate = [&](rapidjson::Document& target) {
        DocumentBuilder builder(target);
        result = readFrom(input, clearZeroExponents, builder);
        return result.ok();
    };
    document.Populate(generate);
    if (result.code == JsonErrorCode::number_too_big) {
        clearZeroExponents = true;
        document.Populate(generate);
    }
    if (!result.ok()) result.offset += startOf(text);
    return result;
}

JsonReadResult scanDocument(const std::string& text, bool& objectRoot) {
    const char* input = text.c_str() + startOf(text);
    Scanner scanner;
    JsonReadResult result = readFrom(input, false, scanner);
    if (result.code == JsonErrorCode::number_too_big) {
        scanner = Scanner();
        result = readFrom(input, true, scanner);
    }
    if (!result.ok()) result.offset += startOf(text);
    objectRoot = result.ok() && scanner.objectRoot();
    return result;
}

}  // namespace corvane
