#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace corvane {

// How the exports' log lines show their arguments, and the checks they share. A refused argument is logged at
// error by the export itself, which then throws `invalidArgument()`.

// The text, or "(nullptr)".
inline const char* shown(const char* text) {
    return text != nullptr ? text : "(nullptr)";
}

inline bool isNullOrEmpty(const char* text) {
    return text == nullptr || *text == '\0';
}

// Where a text from the host goes, which decides what it may hold.
enum class TextUse {
    // Into events or other JSON, which escape every character: any UTF-8.
    content,
    // Into a request header, a file name, a URL or a log line as a name: a GUID, a token, an API key, a project,
    // a path. A control character there could end the header or the line and begin another of the caller's
    // choosing, or name a file that no one can type.
    plain,
};

// The one check of every text that an export takes: UTF-8 throughout, and for a plain text no control character
// (U+0000 to U+001F, U+007F to U+009F).
bool isAcceptedText(std::string_view text, TextUse use);

// A configuration GUID: a non-empty plain text that names one folder directly below the data root.
bool isConfigGuid(const char* text);

// An address as 16 upper-case hexadecimal digits; a null handle shows as zeros.
std::string pointerText(const void* pointer);

std::system_error invalidArgument();

}  // namespace corvane
