#pragma once

#include <cstddef>

#include "core/system/file_basename.h"

namespace corvane::detail {

// The qualified name of a function, cut at compile time out of the compiler's signature text:
// "std::string corvane::Path::filename() const" gives "corvane::Path::filename". The name of a lambda, which
// the compiler writes as "<enclosing function>(...)::<lambda(...)>", is kept whole.
template <std::size_t N>
struct FunctionName {
    char text[N] = {};

    // Implicit, so that a signature can be given where a template argument is expected.
    constexpr FunctionName(const char (&signature)[N]) {
        std::size_t end = templateArgumentsAt(signature);
        std::size_t begin = 0;
        if (end > 0 && signature[end - 1] != '>') {
            // Qualifiers such as " const" or " &&" follow the parameter list; they hold no ')'.
            while (end > 0 && signature[end - 1] != ')') --end;
            if (end > 0) {
                end = openingOf(signature, end - 1);
                begin = startOfName(signature, end);
            }
        }
        for (std::size_t i = begin; i < end; ++i) text[i - begin] = signature[i];
    }

private:
    // Where " [with T = ...]", the template arguments of a template's signature, begin; the end when absent.
    static constexpr std::size_t templateArgumentsAt(const char (&s)[N]) {
        constexpr char kMarker[] = " [with ";
        constexpr std::size_t kLength = sizeof(kMarker) - 1;
        for (std::size_t i = 0; i + kLength <= N - 1; ++i) {
            std::size_t matched = 0;
            while (matched < kLength && s[i + matched] == kMarker[matched]) ++matched;
            if (matched == kLength) return i;
        }
        return N - 1;
    }

    // Index of the '(' that matches the ')' at `close`.
    static constexpr std::size_t openingOf(const char (&s)[N], std::size_t close) {
        int depth = 0;
        for (std::size_t i = close + 1; i-- > 0;) {
            if (s[i] == ')') ++depth;
            if (s[i] == '(' && --depth == 0) return i;
        }
        return close;
    }

    // Where the name that ends at `end` begins: after the last blank outside brackets, except the blank of a
    // conversion operator ("operator bool"). Before it stand the return type and words such as "static".
    static constexpr std::size_t startOfName(const char (&s)[N], std::size_t end) {
        int depth = 0;
        for (std::size_t i = end; i-- > 0;) {
            const char c = s[i];
            if (c == ')' || c == '>') ++depth;
            if ((c == '(' || c == '<') && depth > 0) --depth;
            if (c == ' ' && depth == 0 && !followsOperator(s, i)) return i + 1;
        }
        return 0;
    }

    static constexpr bool followsOperator(const char (&s)[N], std::size_t blank) {
        constexpr char kWord[] = "operator";
        constexpr std::size_t kLength = sizeof(kWord) - 1;
        if (blank < kLength) return false;
        for (std::size_t i = 0; i < kLength; ++i) {
            if (s[blank - kLength + i] != kWord[i]) return false;
        }
        return true;
    }
};

// The qualified name as a text with static storage, usable in any expression.
template <FunctionName Name>
consteval const char* functionName() {
    return Name.text;
}

// The base name of a source path, at compile time.
consteval const char* sourceFileName(const char* path) {
    return fileBasename(path);
}

}  // namespace corvane::detail
