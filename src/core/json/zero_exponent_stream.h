#pragma once

#include <cstddef>

namespace corvane {

// Passes a JSON text from `Stream` to the reader unchanged, except that a number whose digits before its exponent
// are all zeros shows zeros for the digits of a positive exponent too: "0e400" reads as "0e000". The reader
// refuses an exponent beyond the range of a double before it looks at the digits, while such a number is zero
// whatever its exponent. Strings are passed through untouched, and the text keeps its length, so offsets hold.
template <typename Stream>
class ZeroExponentStream {
public:
    using Ch = char;

    explicit ZeroExponentStream(Stream& stream) : stream_(stream) {}

    Ch Peek() const { return shown(stream_.Peek()); }
    Ch Take() {
        const Ch taken = stream_.Take();
        const Ch result = shown(taken);
        follow(taken);
        return result;
    }
    std::size_t Tell() const { return stream_.Tell(); }

    // The reader only reads; these complete the stream concept.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    enum class State { between, string, escape, mantissa, exponentStart, exponent };

    static bool isDigit(Ch c) { return c >= '0' && c <= '9'; }

    Ch shown(Ch c) const {
        const bool inExponent = state_ == State::exponentStart || state_ == State::exponent;
        return inExponent && zeroMantissa_ && isDigit(c) ? '0' : c;
    }

    void follow(Ch c) {
        switch (state_) {
            case State::string:
                if (c == '\\') state_ = State::escape;
                if (c == '"') state_ = State::between;
                return;
            case State::escape:
                state_ = State::string;
                return;
            case State::mantissa:
                if (isDigit(c) || c == '.') {
                    if (c != '0' && c != '.') zeroMantissa_ = false;
                    return;
                }
                if (c == 'e' || c == 'E') {
                    state_ = State::exponentStart;
                    return;
                }
                break;
            case State::exponentStart:
                state_ = State::exponent;
                // A negative exponent is no trouble to the reader.
                if (c == '-') zeroMantissa_ = false;
                if (c == '+' || c == '-' || isDigit(c)) return;
                break;
            case State::exponent:
                if (isDigit(c)) return;
                break;
            case State::between:
                break;
        }
        // Between values: a quotation mark opens a string, a minus sign or a digit a number.
        state_ = State::between;
        if (c == '"') {
            state_ = State::string;
        } else if (c == '-' || isDigit(c)) {
            state_ = State::mantissa;
            zeroMantissa_ = c == '-' || c == '0';
        }
    }

    Stream& stream_;
    State state_ = State::between;
    bool zeroMantissa_ = false;
};

}  // namespace corvane
