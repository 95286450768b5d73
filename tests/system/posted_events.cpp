/*
 * Reads recorded request bodies as text: the number scan and the body search both inflate first,
 * so compressed and plain posts are handled alike.
 */
#include "posted_events.h"

#include "fake_host.h"
#include "support/gunzip.h"

namespace corvane::test {

std::string inflateBody(const std::string& body) {
    // Gzip streams open with 1f 8b; without the casts, a signed char holding 8b would be negative
    // and never match.
    if (body.size() < 2 || static_cast<unsigned char>(body[0]) != 0x1f || static_cast<unsigned char>(body[1]) != 0x8b) {
        return body;
    }
    return gunzip(body);
}

std::vector<std::int64_t> postedNumbers(const std::string& body) {
    // The events are compact JSON objects, and the tests give no other member the name "n".
    static const std::string key = "\"n\":";
    const std::string text = inflateBody(body);
    std::vector<std::int64_t> numbers;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        at += key.size();
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // For `"n":17,` this stores 17; a value opening with a minus or a quote has no leading
        // digits and is skipped.
        if (end > at) numbers.push_back(std::stoll(text.substr(at, end - at)));
    }
    return numbers;
}

std::string postedBodyWith(const FakeHost& host, const std::string& text) {
    for (std::size_t i = 0; i < host.requestCount(); ++i) {
        const HostRequest request = host.request(i);
        if (!request.url.ends_with("/ingest")) continue;
        std::string body = inflateBody(request.body);
        // An empty `text` matches the first ingest post.
        if (body.find(text) != std::string::npos) return body;
    }
    return {};
}

}  // namespace corvane::test
