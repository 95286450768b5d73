#pragma once

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "core/json/json_document.h"
#include "service/config/ingest_config_provider.h"

namespace corvane::test {

// A configuration provider that always fetches `config`; nothing is scheduled until a test starts it.
inline std::unique_ptr<IngestConfigProvider> makeProvider(IngestConfigProvider::Config config) {
    return std::make_unique<IngestConfigProvider>(
        "4f3c1a52-0d8e-4b8e-9d1c-7c1f2e3a4b5c", [config](const std::string&) { return config; }, nullptr);
}

inline rapidjson::Document parse(const std::string& text) {
    rapidjson::Document document;
    if (!parseDocument(document, text).ok()) document.SetNull();
    return document;
}

}  // namespace corvane::test
