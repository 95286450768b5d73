#include "core/json/json_string_writer.h"

#include <memory>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/json/json_document.h"

namespace corvane {

JsonStringWriter::JsonStringWriter(std::string& target, bool pretty) : target_(&target), pretty_(pretty) {
    // Text that is not JSON leaves the root the empty object that the base made.
    parseDocument(document_, target);
}

void JsonStringWriter::toString() {
    rapidjson::StringBuffer buffer;
    if (pretty_) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 4);
        document_.Accept(writer);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document_.Accept(writer);
    }
    target_->assign(buffer.GetString(), buffer.GetSize());
}

std::shared_ptr<JsonWriter> makeJsonStringWriter(std::string& target, bool pretty) {
    return std::make_shared<JsonStringWriter>(target, pretty);
}

}  // namespace corvane
