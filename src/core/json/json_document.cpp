#include "core/json/json_document.h"

#include <optional>
#include <string_view>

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

// Follows the reader's events under the same guard as DocumentBuilder and keeps only the kind of the root.
class Scanner : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Scanner> {
public:
    bool Default() { return root(false); }
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) {
        return root(false) && guard_.number(text, length).has_value();
    }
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

}  // namespace

JsonReadResult parseDocument(rapidjson::Document& document, const std::string& text) {
    const char* input = text.c_str();
    const std::size_t skipped = startOf(text);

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

JsonReadResult scanDocument(const std::string& text, bool& objectRoot) {
    const std::size_t skipped = startOf(text);
    rapidjson::StringStream stream(text.c_str() + skipped);
    rapidjson::Reader reader;
    Scanner scanner;
    JsonReadResult result = scanner.guard().result(reader.Parse<kJsonReadFlags>(stream, scanner));
    if (!result.ok()) result.offset += skipped;
    objectRoot = result.ok() && scanner.objectRoot();
    return result;
}

}  // namespace corvane
