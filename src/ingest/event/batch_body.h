#pragma once

#include <string>
#include <vector>

namespace corvane {

// The body of one ingest post: {"events":[ and a line feed, the events as they are stored joined by a comma
// and a line feed, then a line feed and ]}. Each event must already be the text of one JSON object; none is
// parsed or escaped.
std::string buildBatchBody(const std::vector<std::string>& events);

}  // namespace corvane
