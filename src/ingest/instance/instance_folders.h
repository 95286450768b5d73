#pragma once

#include <memory>
#include <set>
#include <string>

#include "core/filesystem/locked_path.h"
#include "core/filesystem/path.h"
#include "ingest/event/pipeline_kind.h"

// Where an ingest instance keeps its queues: <data root>/<configuration GUID>/"v1"/<number>/<queue folder>.
// A numbered folder belongs to whoever holds it locked; one that nobody holds was left by an instance that
// ended, and an orphan instance sends what it holds.
namespace corvane {

// Whether `text` names one folder directly below another: not empty, not "." or "..", and without a
// separator of either platform or a colon. Configuration GUIDs become folder names and must pass.
bool isPlainFolderName(const std::string& text);

// Locks an instance folder of the configuration. The listing of "v1" is walked in the platform's order
// until an entry is found that no other holder keeps; every entry counts towards the highest number seen.
//
// live: the first free existing folder, else a new one numbered above every number seen (and above every
// number tried, when a new one is taken by someone else first, or deleted before it could be locked). Entries that are
// no folder, or that vanish before they can be locked, are passed over. Throws cache_lock_error when no folder can be
// locked, and invalid_argument when the GUID is no plain folder name.
//
// Not live (an orphan instance): the free existing entry that the walk stopped at, or nothing; entries named in
// `passedOver` are not tried. Never creates a folder.
std::unique_ptr<LockedPath> acquireInstanceFolder(const std::string& configGuid, bool live,
                                                  const std::set<std::string>& passedOver = {});

// The folder of one queue below an instance folder: "meta_events", "auth_invalid_events", "auth_events",
// "anon_invalid_events", "anon_events". With `create`, the folder and its parents are made first.
Path getMetaEventsFolder(const Path& base, bool create);
Path getAuthInvalidEventsFolder(const Path& base, bool create);
Path getAuthEventsFolder(const Path& base, bool create);
Path getAnonInvalidEventsFolder(const Path& base, bool create);
Path getAnonEventsFolder(const Path& base, bool create);

// The folder of the queue of `kind`, as the five above give it.
Path getQueueFolder(const Path& base, PipelineKind kind, bool create);

// The kind whose queue folder name `name` contains, tried in the order meta, auth_invalid, auth,
// anon_invalid, anon; meta when it contains none.
PipelineKind pipelineKindFromName(const std::string& name);

}  // namespace corvane
