#pragma once

#include <string>

#include "core/json/json_writer_base.h"

namespace corvane {

// A JsonWriter bound to a caller's string: it continues the JSON that the string holds and writes the document
// back into it (see makeJsonStringWriter).
class JsonStringWriter : public JsonWriterBase {
public:
    JsonStringWriter(std::string& target, bool pretty);

    void toString() override;

private:
    std::string* target_;
    bool pretty_;
};

}  // namespace corvane
