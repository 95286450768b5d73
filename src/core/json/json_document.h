#pragma once

#include <string>

#include <rapidjson/document.h>

#include "core/json/json_read_guard.h"

namespace corvane {

// Reads `text` into `document` by the rules of every read of the library: one JSON value with optional white
// space around it, nested at most kMaxJsonDepth levels, its numbers converted exactly (readJsonNumber) and its
// strings UTF-8 (string_invalid_encoding, or string_unicode_surrogate_invalid for half a surrogate pair escaped
// alone). A UTF-8 byte-order mark at the start is skipped and a NUL character ends the input. The offset of a
// failure counts from the start of `text`. On failure the document keeps the value it held.
JsonReadResult parseDocument(rapidjson::Document& document, const std::string& text);

// The same read without a document, for a caller that only asks whether the text would be taken: the result
// parseDocument would give, and in `objectRoot` whether the value read is an object.
JsonReadResult scanDocument(const std::string& text, bool& objectRoot);

}  // namespace corvane
