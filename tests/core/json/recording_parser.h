/*
 * Records the calls a JSON parser makes on its handlers, so that a test can compare them as plain
 * strings. The root creates the journal, and each object or array handler it hands out shares it,
 * which puts the events of the whole tree into one list in the order they arrive.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json_parser.h"

namespace corvane::test {

// A node that writes every event it receives, and those of the nodes it hands out, into one shared journal:
// "name:event(key,value)". The root is named "root"; a child is named after its parent and its key.
class RecordingParser : public JsonDefaultParser {
public:
    using Journal = std::vector<std::string>;

    // The journal must not be null, as noting an event dereferences it.
    RecordingParser(std::string name, std::shared_ptr<Journal> journal, bool array = false)
        : JsonDefaultParser(array), name_(std::move(name)), journal_(std::move(journal)) {}

    static std::shared_ptr<RecordingParser> root() {
        return std::make_shared<RecordingParser>("root", std::make_shared<Journal>());
    }

    // The reference is good for as long as some node still holds the journal.
    const Journal& journal() const { return *journal_; }

    void onNull(const std::string& key) override { note("null", key, "null"); }
    void onBool(const std::string& key, bool value) override { note("bool", key, value ? "true" : "false"); }
    void onInt(const std::string& key, std::int64_t value) override { note("int", key, std::to_string(value)); }
    void onUint(const std::string& key, std::uint64_t value) override { note("uint", key, std::to_string(value)); }
    void onDouble(const std::string& key, double value) override {
        std::ostringstream text;
        // 17 significant digits tell any two doubles apart; 0.1 reads 0.10000000000000001.
        text.precision(17);
        text << value;
        note("double", key, text.str());
    }
    void onString(const std::string& key, const std::string& value) override { note("string", key, value); }
    std::shared_ptr<JsonParser> onObject(const std::string& key) override {
        // Noted before the child exists, so this entry precedes those of the child.
        note("object", key, "");
        return std::make_shared<RecordingParser>(name_ + "." + key, journal_, false);
    }
    std::shared_ptr<JsonParser> onArray(const std::string& key) override {
        note("array", key, "");
        return std::make_shared<RecordingParser>(name_ + "." + key, journal_, true);
    }
    void onEnd() override { journal_->push_back(name_ + ":end"); }

private:
    void note(const char* event, const std::string& key, const std::string& value) {
        // An empty value drops its comma: an empty string under k under the root reads
        // root:string(k).
        journal_->push_back(name_ + ":" + event + "(" + key + (value.empty() ? "" : "," + value) + ")");
    }

    // The dotted path from the root; a key that itself contains a dot looks like two levels.
    std::string name_;
    std::shared_ptr<Journal> journal_;
};

}  // namespace corvane::test
