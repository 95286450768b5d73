#include "ingest/event/batch_body.h"

#include <string_view>

namespace corvane {

namespace {

constexpr std::string_view kOpening = "{\"events\":[";
constexpr std::string_view kClosing = "\n]}";

}  // namespace

std::string buildBatchBody(const std::vector<std::string>& events) {
    std::size_t size = kOpening.size() + kClosing.size();
    for (const std::string& event : events) size += event.size() + 2;

    std::string body;
    body.reserve(size);
    body += kOpening;
    for (const std::string& event : events) {
        if (&event != &events.front()) body += ',';
        body += '\n';
        body += event;
    }
    body += kClosing;
    return body;
}

}  // namespace corvane
