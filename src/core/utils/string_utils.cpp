#include "core/utils/string_utils.h"

#include <algorithm>

#include "core/logging/log.h"

namespace corvane {
namespace {

constexpr const char* kLogModule = "utils";

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string& rtrim(std::string& text) {
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace);
    text.erase(last.base(), text.end());
    return text;
}

std::string& trim(std::string& text) {
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isSpace));
    return rtrim(text);
}

std::string& toLower(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::vector<std::string> tokenize(const std::string& text, char separator, char escape) {
    constexpr const char* kLogModule = "string.utils";
    std::vector<std::string> tokens;
    std::string token;
    bool escaped = false;
    for (const char c : text) {
        if (escaped) {
            token += c;
            escaped = false;
        } else if (c == escape) {
            escaped = true;
        } else if (c == separator) {
            tokens.push_back(std::move(token));
            token.clear();
        } else {
            token += c;
        }
    }
    if (escaped) CORVANE_LOG(warn, "Invalid terminal escape");
    tokens.push_back(std::move(token));
    return tokens;
}

int stoi(const std::string& text) {
    try {
        return std::stoi(text);
    } catch (...) {
        CORVANE_SLOG(error, "stoi failed: invalid str=" << text);
        return -1;
    }
}

}  // namespace corvane
