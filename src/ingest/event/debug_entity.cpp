#include "ingest/event/debug_entity.h"

#include <string>
#include <utility>

namespace corvane::debug {

namespace {

// Each level opens its object, writes what lies below it and closes it, attached only when it says so; the
// result tells whether it was attached.

bool writeActionLevel(JsonWriter& writer, Action action, const Statistics::ByReason& reasons) {
    writer.startObject(toString(action));
    std::uint64_t total = 0;
    for (const auto& [reason, count] : reasons) {
        total += count;
        if (count != 0) writer.addUint64(toString(reason), count);
    }
    if (total != 0) writer.addUint64("total", total);
    writer.endObject(total != 0);
    return total != 0;
}

bool writeItemLevel(JsonWriter& writer, Item item, const Statistics::ByAction& actions) {
    writer.startObject(toString(item));
    bool any = false;
    for (const auto& [action, reasons] : actions) any = writeActionLevel(writer, action, reasons) || any;
    writer.endObject(any);
    return any;
}

bool writeKindLevel(JsonWriter& writer, PipelineKind kind, const Statistics::ByItem& items) {
    writer.startObject(toString(kind));
    bool any = false;
    for (const auto& [item, actions] : items) any = writeItemLevel(writer, item, actions) || any;
    writer.endObject(any);
    return any;
}

// A store is shown even when none of its queues has anything to show.
bool writeStoreLevel(JsonWriter& writer, const std::string& store, const Statistics::ByKind& kinds, bool primary) {
    writer.startObject(store);
    writer.addString("namespace", primary ? "primary" : "secondary");
    for (const auto& [kind, items] : kinds) writeKindLevel(writer, kind, items);
    writer.endObject(true);
    return true;
}

bool writeCacheObject(JsonWriter& writer, const Statistics::Counts& counts, const std::string& ownName) {
    writer.startObject("cache");
    bool any = false;
    for (const auto& [store, kinds] : counts) any = writeStoreLevel(writer, store, kinds, store == ownName) || any;
    writer.endObject(any);
    return any;
}

}  // namespace

void writeDebugEntity(const std::shared_ptr<JsonWriter>& writer, const Statistics& statistics) {
    const Statistics::Counts counts = statistics.snapshot();
    writer->startObject("entity.debug");
    const bool attached = writeCacheObject(*writer, counts, statistics.name());
    writer->endObject(attached);
}

}  // namespace corvane::debug
