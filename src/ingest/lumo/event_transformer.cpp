/*
 * Converts one event text in place: the text is checked and parsed, every rule of the provider's
 * current mapping runs on that one document, and the document is written back as text. Both
 * constructors give the provider fetchMapping as its way to read the file; the first has it called
 * during construction, the second starts from the mapping it is given.
 */
#include "ingest/lumo/event_transformer.h"

#include <utility>

#include <rapidjson/document.h>

#include "core/json/json_document.h"
#include "core/json/json_read_guard.h"
#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "ingest/lumo/mapping_file.h"

namespace corvane {

namespace {
constexpr const char* kLogModule = "event.transformer";
}  // namespace

EventTransformer::EventTransformer(std::string configGuid)
    : provider_(std::make_unique<MappingProvider>(std::move(configGuid), &EventTransformer::fetchMapping)) {}

EventTransformer::EventTransformer(std::string configGuid, service::ingest::Mapping mapping)
    : provider_(std::make_unique<MappingProvider>(std::move(configGuid), &EventTransformer::fetchMapping,
                                                  std::move(mapping))) {}

service::ingest::Mapping EventTransformer::fetchMapping(const std::string& configGuid) {
    CORVANE_SLOG(debug, "Fetch mapping for configGuid=" << configGuid);
    service::ingest::Mapping mapping;
    service::ingest::loadFrom(mappingFilePath(configGuid, false), mapping);
    return mapping;
}

void EventTransformer::transform(std::string& text, bool* matched) const {
    *matched = false;
    // validJSON logs a text that fails; the parse then gives the document that the rules work on.
    rapidjson::Document document;
    if (!validJSON(text) || !parseDocument(document, text).ok()) {
        // Replaced before the throw, so a caller that catches the error holds an empty object, not
        // the unusable input.
        text = "{}";
        throw makeError(CorvaneError::invalid_json, "the lumo event is no JSON object");
    }

    // The shared pointer keeps this mapping alive and the same for the whole loop, even if another
    // one is installed meanwhile.
    const auto mapping = provider_->current();
    bool any = false;
    for (std::size_t rule = 0; rule < mapping->ruleCount(); ++rule) {
        // applyRule must run for every rule, so it may not be short-circuited by `any`: later
        // rules work on what earlier ones changed.
        if (mapping->applyRule(document, rule)) any = true;
    }
    std::string converted = any ? jsonValueToString(document) : "{}";
    // A pattern matches bytes, so a group may end inside a character; half of one is handed out nowhere.
    if (!isUtf8(converted)) {
        CORVANE_SLOG(error, "the converted event is not UTF-8: a rule cuts a character in two");
        throw makeError(CorvaneError::invalid_event_format, "the converted event is not UTF-8");
    }
    *matched = any;
    text = std::move(converted);
}

}  // namespace corvane
