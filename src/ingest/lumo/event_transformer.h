#pragma once

#include <memory>
#include <string>

#include "core/filesystem/path.h"
#include "ingest/lumo/mapping_provider.h"

namespace corvane {

// Converts lumo events into ingest events by the mapping of one configuration, read from its mapping file once,
// when the transformer is built. Conversions may run on any number of threads at once.
class EventTransformer {
public:
    // Reads the configuration's mapping file. Throws std::system_error of corvane_error:
    // lumo_file_not_found_or_not_readable (10), lumo_file_empty (11), lumo_file_invalid_format (12), or unknown (1).
    explicit EventTransformer(std::string configGuid);
    // Converts by `mapping`, read before by fetchMapping.
    EventTransformer(std::string configGuid, service::ingest::Mapping mapping);

    // Reads the configuration's mapping file, which the first constructor compiles; throws as it does.
    static service::ingest::Mapping fetchMapping(const std::string& configGuid);

    EventTransformer(EventTransformer&&) noexcept = default;
    EventTransformer& operator=(EventTransformer&&) noexcept = default;

    // Converts the event `text` (a JSON object) in place by applying every rule in order, each to the result of the
    // rules before it. Sets *matched to whether any rule matched; when none did, `text` becomes "{}".
    // A text that is no JSON object becomes "{}" and throws invalid_json (2); a result that is no UTF-8, because a
    // rule cut a character in two, throws invalid_event_format (3) and leaves `text`; a rule pattern that does not
    // compile throws the regex library's error.
    void transform(std::string& text, bool* matched) const;

    // Converts every row of the CSV file `input` (one event per row, its members named by the header) and writes
    // a CSV report to `output`: each row, every rule that matched it, and the converted values. Throws
    // std::system_error of corvane_error: invalid_argument (4) for a missing input or an output that cannot be
    // opened, 10, 11 or 12 for an input that cannot be read, is empty or is malformed (no UTF-8 included),
    // invalid_event_format (3) at a line that is no UTF-8 because a rule cut a character in two, unknown (1) for a
    // failed write. The output is opened only after the whole input was read.
    void transformBatch(const Path& input, const Path& output) const;

private:
    std::unique_ptr<MappingProvider> provider_;
};

}  // namespace corvane
