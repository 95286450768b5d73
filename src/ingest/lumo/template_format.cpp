/*
 * Expands a replacement template in one walk from left to right. The loop in run() sends a
 * backslash to escape() and a dollar sign to reference(), and copies other characters; output goes
 * through put(), which applies the case change in force. Group texts are written without being
 * scanned again, so a dollar sign in a captured text stays plain text. Malformed references and
 * escapes raise no error but come out as text.
 */
#include "ingest/lumo/template_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>

namespace corvane {

namespace {

int digitValue(char c, int radix) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    // Turns down digits the radix doesn't have: '8' in radix 8 and 'a' in radix 10 both give -1.
    return value >= radix ? -1 : value;
}

// Reads a number in `radix` and moves `pos` past its digits; -1 when there is none or it grows too large. The
// result narrows to int the way the regex library's formatter narrows it.
int readNumber(const char*& pos, const char* end, int radix) {
    constexpr std::intmax_t max = std::numeric_limits<std::intmax_t>::max();
    if (pos == end || digitValue(*pos, radix) < 0) return -1;
    std::intmax_t result = 0;
    for (int digit; pos != end && (digit = digitValue(*pos, radix)) >= 0; ++pos) {
        // Tested before the multiplication, so the sum below can't overflow.
        if (result > (max - digit) / radix) {
            ++pos;
            return -1;
        }
        result = result * radix + digit;
        // Also refuses a number that fits but leaves no room for a further digit: with a 64-bit
        // intmax_t and radix 10, anything above 922337203685477580.
        if (result > max / radix) {
            ++pos;
            return -1;
        }
    }
    // With a 32-bit int, 4294967297 becomes 1, so $4294967297 means group 1.
    return static_cast<int>(result);
}

// Serves one expansion: run() moves the output away. It only points at the template and the
// groups, so both must outlive it.
class Expander {
public:
    Expander(std::string_view tmpl, const TemplateGroupSource& groups)
        : pos_(tmpl.data()), end_(tmpl.data() + tmpl.size()), groups_(groups) {}

    std::string run() {
        while (pos_ != end_) {
            if (*pos_ == '\\') {
                escape();
            } else if (*pos_ == '$') {
                reference();
            } else {
                put(*pos_++);
            }
        }
        return std::move(out_);
    }

private:
    // nextLower and nextUpper change one character and then give way to restore_; lower and upper
    // last until another case escape.
    enum class Case { copy, nextLower, nextUpper, lower, upper };

    std::string_view group(int n) const { return n >= 0 ? groups_.group(static_cast<std::size_t>(n)) : ""; }
    std::string_view lastGroup() const { return groups_.lastGroup(); }
    std::string_view named(std::string_view name) const { return groups_.named(name); }

    void put(char c) {
        switch (case_) {
            case Case::nextLower:
                // The cast matters: std::tolower is undefined for a negative char, which bytes
                // above 127 can be.
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                case_ = restore_;
                break;
            case Case::nextUpper:
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                case_ = restore_;
                break;
            case Case::lower:
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                break;
            case Case::upper:
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                break;
            case Case::copy:
                break;
        }
        out_ += c;
    }

    void put(std::string_view text) {
        for (char c : text) put(c);
    }

    // At a '$'. Anything that is no reference leaves the '$' as text and goes on after it.
    void reference() {
        // The place to return to when what follows proves to be no reference.
        const char* const afterDollar = ++pos_;
        if (pos_ == end_) {
            put('$');
            return;
        }
        bool brace = false;
        switch (*pos_) {
            case '&':
                ++pos_;
                put(group(0));
                return;
            case '`':
            case '\'':
                ++pos_;  // the text before and after a whole-text match is empty
                return;
            case '$':
                ++pos_;
                put('$');
                return;
            case '+':
                if (++pos_ != end_ && *pos_ == '{') {
                    const char* const name = ++pos_;
                    while (pos_ != end_ && *pos_ != '}') ++pos_;
                    if (pos_ != end_) {
                        put(named(std::string_view(name, static_cast<std::size_t>(pos_ - name))));
                        ++pos_;
                        return;
                    }
                    // Without a closing brace, go back to the '{': "$+{ab" gives the last group
                    // followed by "{ab".
                    pos_ = name - 1;
                }
                put(lastGroup());
                return;
            case '{':
                brace = true;
                ++pos_;
                break;
            default:
                break;
        }
        // Takes all the digits it can: $12 is group 12, while ${1}2 is group 1 followed by a '2'.
        const int number = readNumber(pos_, end_, 10);
        if (number < 0 || (brace && (pos_ == end_ || *pos_ != '}'))) {
            if (!verb(brace)) {
                // Undoes whatever readNumber and verb have passed, so "${12" comes out unchanged.
                pos_ = afterDollar;
                put('$');
            }
            return;
        }
        put(group(number));
        if (brace) ++pos_;
    }

    // $MATCH, ${^MATCH} and their relatives.
    bool verb(bool brace) {
        enum class Gives { whole, nothing, last };
        // No word here begins with another one, so their order doesn't matter.
        static constexpr std::array<std::pair<std::string_view, Gives>, 6> verbs{{{"MATCH", Gives::whole},
                                                                                  {"PREMATCH", Gives::nothing},
                                                                                  {"POSTMATCH", Gives::nothing},
                                                                                  {"LAST_PAREN_MATCH", Gives::last},
                                                                                  {"LAST_SUBMATCH_RESULT", Gives::last},
                                                                                  {"^N", Gives::last}}};
        if (pos_ == end_) return false;
        // The caret is optional inside braces: ${MATCH} and ${^MATCH} give the same. A false
        // return may leave pos_ after it; reference() then resets pos_.
        if (brace && *pos_ == '^') ++pos_;
        const std::string_view rest(pos_, static_cast<std::size_t>(end_ - pos_));
        for (const auto& [word, gives] : verbs) {
            if (!rest.starts_with(word)) continue;
            const char* after = pos_ + word.size();
            // Without braces the word needs no end mark: $MATCHES gives the whole match followed
            // by "ES".
            if (brace) {
                if (after == end_ || *after != '}') return false;
                ++after;
            }
            pos_ = after;
            if (gives == Gives::whole) put(group(0));
            if (gives == Gives::last) put(lastGroup());
            return true;
        }
        return false;
    }

    // At a backslash.
    void escape() {
        // A backslash that ends the template stands for itself.
        if (++pos_ == end_) {
            put('\\');
            return;
        }
        const char c = *pos_;
        switch (c) {
            case 'a':
                ++pos_;
                put('\a');
                return;
            case 'f':
                ++pos_;
                put('\f');
                return;
            case 'n':
                ++pos_;
                put('\n');
                return;
            case 'r':
                ++pos_;
                put('\r');
                return;
            case 't':
                ++pos_;
                put('\t');
                return;
            case 'v':
                ++pos_;
                put('\v');
                return;
            case 'e':
                ++pos_;
                put('\x1B');
                return;
            case 'x':
                hexEscape();
                return;
            case 'c':
                if (++pos_ == end_) {
                    put('c');
                    return;
                }
                // Gives the control character: for \cA, 65 % 32 is 1.
                put(static_cast<char>(*pos_++ % 32));
                return;
            case 'l':
                ++pos_;
                restore_ = case_;
                case_ = Case::nextLower;
                return;
            case 'u':
                ++pos_;
                restore_ = case_;
                case_ = Case::nextUpper;
                return;
            case 'L':
                ++pos_;
                case_ = Case::lower;
                return;
            case 'U':
                ++pos_;
                case_ = Case::upper;
                return;
            case 'E':
                ++pos_;
                case_ = Case::copy;
                return;
            default:
                break;
        }
        const char* const at = pos_;
        // The end is set one character ahead, so only one digit is read: \12 is group 1 followed
        // by a '2', unlike $12.
        const int digit = readNumber(pos_, pos_ + 1, 10);
        if (digit > 0) {
            put(group(digit));
        } else if (digit == 0) {
            // Reads again from the zero, which counts among the four octal digits at most: \0101
            // is 65, an 'A'. The minimum keeps the read inside the template.
            pos_ = at;
            put(static_cast<char>(readNumber(pos_, pos_ + std::min<std::ptrdiff_t>(4, end_ - pos_), 8)));
        } else {
            // Any other character stands for itself, so \$ gives a dollar sign that starts no
            // reference.
            put(*pos_++);
        }
    }

    // At the 'x' of \xHH or \x{H...}; a malformed one leaves the 'x' as text.
    void hexEscape() {
        const char* const x = pos_;
        if (++pos_ == end_) {
            put('x');
            return;
        }
        if (*pos_ == '{') {
            ++pos_;
            const int value = readNumber(pos_, end_, 16);
            if (value < 0) {
                put('x');
                put('{');
            } else if (pos_ == end_ || *pos_ != '}') {
                // The number has no closing brace, so the digits are handed back as text: "\x{41"
                // gives "x{41".
                pos_ = x + 1;
                put('x');
            } else {
                ++pos_;
                // Only one byte is written: \x{141} is 321, whose low eight bits are 0x41, an 'A'.
                put(static_cast<char>(value));
            }
            return;
        }
        // Two digits at most: \x414 gives an 'A' followed by a '4'.
        const int value = readNumber(pos_, pos_ + std::min<std::ptrdiff_t>(2, end_ - pos_), 16);
        if (value < 0) {
            put('x');
        } else {
            put(static_cast<char>(value));
        }
    }

    const char* pos_;
    const char* const end_;
    const TemplateGroupSource& groups_;
    Case case_ = Case::copy;
    // The mode to return to; it has a meaning only while case_ is nextLower or nextUpper.
    Case restore_ = Case::copy;
    std::string out_;
};

}  // namespace

std::string expandTemplate(std::string_view tmpl, const TemplateGroupSource& groups) {
    return Expander(tmpl, groups).run();
}

}  // namespace corvane
