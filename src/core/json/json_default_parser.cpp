#include "core/json/json_parser.h"

namespace corvane {

std::shared_ptr<JsonParser> JsonDefaultParser::onObject(const std::string&) {
    return std::make_shared<JsonDefaultParser>(false);
}

std::shared_ptr<JsonParser> JsonDefaultParser::onArray(const std::string&) {
    return std::make_shared<JsonDefaultParser>(true);
}

}  // namespace corvane
