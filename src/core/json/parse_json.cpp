#include <deque>
#include <istream>
#include <sstream>
#include <stdexcept>

#include <rapidjson/error/en.h>
#include <rapidjson/istreamwrapper.h>
#include <rapidjson/reader.h>

#include "core/json/json_parser.h"
#include "core/json/json_read_guard.h"
#include "core/json/zero_exponent_stream.h"
#include "core/logging/log.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "json";

// Hands the reader's events of one parse to the node tree. The node of every open container sits on the stack,
// innermost last; the root object's node is the caller's root.
class JsonParseHandler {
public:
    using Ch = char;

    explicit JsonParseHandler(std::shared_ptr<JsonParser> root) : root_(std::move(root)) {}

    bool Null() {
        top().onNull(pendingKey_);
        return delivered();
    }
    bool Bool(bool value) {
        top().onBool(pendingKey_, value);
        return delivered();
    }
    bool Int(int value) { return Int64(value); }
    bool Uint(unsigned value) { return Uint64(value); }
    bool Int64(std::int64_t value) {
        top().onInt(pendingKey_, value);
        return delivered();
    }
    bool Uint64(std::uint64_t value) {
        top().onUint(pendingKey_, value);
        return delivered();
    }
    bool Double(double value) {
        top().onDouble(pendingKey_, value);
        return delivered();
    }
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) {
        return guard_.deliverNumber(*this, text, length);
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool) {
        if (!guard_.text(text, length)) return false;
        top().onString(pendingKey_, std::string(text, length));
        return delivered();
    }
    bool Key(const Ch* text, rapidjson::SizeType length, bool) {
        if (!guard_.text(text, length)) return false;
        pendingKey_.assign(text, length);
        return true;
    }
    bool StartObject() {
        if (!guard_.enter()) return false;
        if (!started_) {
            started_ = true;
            stack_.push_back(root_);
            return true;
        }
        return open(top().onObject(pendingKey_), false);
    }
    bool StartArray() {
        if (!guard_.enter()) return false;
        return open(top().onArray(pendingKey_), true);
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    const JsonReadGuard& guard() const { return guard_; }

private:
    JsonParser& top() const {
        if (stack_.empty()) throw std::runtime_error("JSON Parse Error: No Current Handler for item: " + pendingKey_);
        return *stack_.back();
    }

    bool delivered() {
        pendingKey_.clear();
        return true;
    }

    bool open(std::shared_ptr<JsonParser> child, bool array) {
        if (!child) child = std::make_shared<JsonDefaultParser>(array);
        stack_.push_back(std::move(child));
        return delivered();
    }

    bool close() {
        if (!pendingKey_.empty()) throw std::runtime_error("End Object with a spare name: " + pendingKey_);
        top().onEnd();
        stack_.pop_back();
        guard_.leave();
        return true;
    }

    std::deque<std::shared_ptr<JsonParser>> stack_;
    std::shared_ptr<JsonParser> root_;
    bool started_ = false;
    std::string pendingKey_;
    JsonReadGuard guard_;
};

}  // namespace

static void logParseError(std::streamoff offset, const std::string& reason) {
    CORVANE_SLOG(debug, "JsonParser Failed to parse at: " << static_cast<long long>(offset) << " Reason: " << reason);
}

std::error_code parseJSON(std::istream& input, std::shared_ptr<JsonParser> root) {
    std::error_code result = JsonErrorCode::success;
    // An empty root is treated like an empty child: the document is read through and ignored.
    JsonParseHandler handler(root ? std::move(root) : std::make_shared<JsonDefaultParser>());
    rapidjson::IStreamWrapper stream(input);
    // The nodes take what they are given at once, so a zero with a large exponent is taken as zero on the way
    // rather than by a second read.
    ZeroExponentStream zeroes(stream);
    rapidjson::Reader reader;
    try {
        const JsonReadResult read = handler.guard().result(reader.Parse<kJsonReadFlags>(zeroes, handler));
        if (!read.ok()) {
            result = read.code;
            logParseError(input.tellg(), read.reason);
        } else if (input.peek() != std::istream::traits_type::eof()) {
            // The reader takes a NUL for the end of its input, but the text goes on past it, and what follows the
            // root makes it no JSON.
            result = JsonErrorCode::document_root_not_singular;
            logParseError(input.tellg(), rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
        }
    } catch (const std::exception& error) {
        result = JsonErrorCode::exception_thrown;
        logParseError(input.tellg(), error.what());
    }
    return result;
}

std::error_code parseJSON(const std::string& text, std::shared_ptr<JsonParser> root) {
    std::istringstream input(text);
    return parseJSON(input, std::move(root));
}

}  // namespace corvane
