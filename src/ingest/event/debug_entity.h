#pragma once

#include <memory>

#include "core/json/json_writer.h"
#include "ingest/event/debug_statistics.h"

namespace corvane::debug {

// Adds the object "entity.debug" at the writer's current level: under "cache", one object per store with its
// "namespace" ("primary" for the statistics' own store, "secondary" for the others), then the counts that are
// not zero by queue, item, action and reason, each action with its "total". Queues, items and actions with
// nothing to show are left out; stores never are. Works on a snapshot, so the statistics stay unlocked while
// the document is written.
void writeDebugEntity(const std::shared_ptr<JsonWriter>& writer, const Statistics& statistics);

}  // namespace corvane::debug
