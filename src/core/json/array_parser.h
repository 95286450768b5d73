#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/json_parser.h"

namespace corvane {

// The node for an array of objects: every object element appends a fresh T to the list and is read by a new P
// over that element. Elements of other kinds are ignored; nested arrays are read through and dropped. A P keeps
// its pointer only while its object is open, since the next element may move the list.
template <typename T, typename P = void>
class ArrayParser : public JsonDefaultParser {
public:
    explicit ArrayParser(std::vector<T>* list) : JsonDefaultParser(true), list_(list) {}

    std::shared_ptr<JsonParser> onObject(const std::string&) override {
        return std::make_shared<P>(&list_->emplace_back());
    }

private:
    std::vector<T>* list_;
};

// The node for an array of strings or of unsigned integers: every element of that kind is appended to the list,
// everything else is ignored.
template <typename T>
class ArrayParser<T, void> : public JsonDefaultParser {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t>);

public:
    explicit ArrayParser(std::vector<T>* list) : JsonDefaultParser(true), list_(list) {}

    void onString(const std::string&, const std::string& value) override {
        if constexpr (std::is_same_v<T, std::string>) list_->push_back(value);
    }
    void onUint(const std::string&, std::uint64_t value) override {
        if constexpr (std::is_same_v<T, std::uint64_t>) list_->push_back(value);
    }

private:
    std::vector<T>* list_;
};

}  // namespace corvane
