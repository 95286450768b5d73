#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <system_error>

namespace corvane {

// One node of a parser tree. A node receives the members of one JSON object (or the elements of one array) in
// document order, each with its member name (the empty name inside arrays), then one onEnd when the container
// closes. For a nested container it returns the node that receives that container's content; an empty result
// makes the content be read through and ignored. A node may throw a std::exception to reject a value, which
// ends the parse; what it received before stays received.
class JsonParser {
public:
    explicit JsonParser(bool array) : array(array) {}
    virtual ~JsonParser() = default;

    virtual void onNull(const std::string& key) = 0;
    virtual void onBool(const std::string& key, bool value) = 0;
    // An integer written with a minus sign.
    virtual void onInt(const std::string& key, std::int64_t value) = 0;
    // An integer written without a minus sign.
    virtual void onUint(const std::string& key, std::uint64_t value) = 0;
    // A number with a fraction or an exponent, or an integer beyond the 64-bit ranges.
    virtual void onDouble(const std::string& key, double value) = 0;
    // The whole decoded string, embedded NUL characters included.
    virtual void onString(const std::string& key, const std::string& value) = 0;
    virtual std::shared_ptr<JsonParser> onObject(const std::string& key) = 0;
    virtual std::shared_ptr<JsonParser> onArray(const std::string& key) = 0;
    virtual void onEnd() = 0;
    virtual bool isObject() const = 0;

    // Whether this node receives the elements of an array rather than the members of an object.
    bool array;
};

// The node that keeps nothing; a container it is handed is read through to its end. Concrete nodes derive from
// it and override the events they use.
class JsonDefaultParser : public JsonParser {
public:
    explicit JsonDefaultParser(bool array = false) : JsonParser(array) {}

    void onNull(const std::string&) override {}
    void onBool(const std::string&, bool) override {}
    void onInt(const std::string&, std::int64_t) override {}
    void onUint(const std::string&, std::uint64_t) override {}
    void onDouble(const std::string&, double) override {}
    void onString(const std::string&, const std::string&) override {}
    std::shared_ptr<JsonParser> onObject(const std::string& key) override;
    std::shared_ptr<JsonParser> onArray(const std::string& key) override;
    void onEnd() override {}
    bool isObject() const override { return !array; }
};

// Streams one JSON document from the input's current position into the tree under `root`, which receives the
// members of the root object. The result is of the json_error category: 0 on success, 1 to 17 for text that is
// not JSON (or nests deeper than kMaxJsonDepth, 17, or holds a number too large for a double, 13), 18 when a
// node threw, or when the root is not an object. The document takes the rest of the input: anything after it,
// a NUL character included, is no JSON (2). Never throws for bad input.
std::error_code parseJSON(std::istream& input, std::shared_ptr<JsonParser> root);
std::error_code parseJSON(const std::string& text, std::shared_ptr<JsonParser> root);

}  // namespace corvane
