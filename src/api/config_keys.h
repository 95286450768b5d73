#pragma once

#include <string>

namespace corvane {

// Where a key of corvane_setConfig writes: the session-level configuration, or the ingest configuration of one
// configuration GUID.
enum class ConfigLevel { session, ingest };

// One entry of the key table.
struct ConfigKey {
    const char* path;  // dotted JSON path
    ConfigLevel level;
    bool holdsText;  // the member is a JSON string
};

// The entry of `key`. A key outside the table logs the warning "unknown config key=" with the key and throws
// invalid_argument.
const ConfigKey& configKey(int key);

// The JSON text that `value` sets for `key`. A member that holds text takes any value that is not a quoted JSON
// string as the text itself, so that false, 12345 or null set those words rather than a boolean, number or null
// that the member would ignore. Other members take the value as it is. The value is read under the limits of every
// read of the library. Throws invalid_json for a value that is not UTF-8, or that would be JSON once its strings
// were mended (an escape that JSON has not, half a surrogate pair escaped alone, a raw control character), wherever
// in the text those faults lie; and invalid_argument when the text of a text member holds a control character.
std::string configValueJson(const ConfigKey& key, const std::string& value);

}  // namespace corvane
