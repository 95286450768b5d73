#pragma once

// What the ingest service would read from the body of one of the library's posts.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

// The body as sent, inflated when it is gzip-compressed. Throws std::runtime_error for a damaged stream.
std::string inflateBody(const std::string& body);

// The "n" members of the events of an ingest post, in the order of the events. Events without one add nothing.
std::vector<std::int64_t> postedNumbers(const std::string& body);

class FakeHost;

// The inflated body of the first ingest post that the host saw holding `text`, or nothing.
std::string postedBodyWith(const FakeHost& host, const std::string& text);

}  // namespace corvane::test
