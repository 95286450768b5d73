#pragma once

#include <string>
#include <vector>

namespace corvane {

// Text helpers on bytes: only ASCII whitespace (blank, \t, \n, \v, \f, \r) and the letters A to Z are ever
// recognised or changed, so UTF-8 text passes through intact.

// Removes leading and trailing whitespace in place.
std::string& trim(std::string& text);
// Removes trailing whitespace in place.
std::string& rtrim(std::string& text);
// Lower-cases A to Z in place.
std::string& toLower(std::string& text);

// Splits `text` at each `separator` that `escape` does not precede; an escape keeps the next byte whatever it is
// and is itself dropped. There is always at least one token.
std::vector<std::string> tokenize(const std::string& text, char separator, char escape);

// The decimal number at the start of `text` (after leading whitespace, with an optional sign); -1, with an error
// line, when there is none or it does not fit an int.
int stoi(const std::string& text);

}  // namespace corvane
