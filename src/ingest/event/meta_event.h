#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "core/types/enums.h"
#include "ingest/event/debug_statistics.h"

namespace corvane {

// One of the library's reports on itself: the JSON text of an object of data members, composed and queued
// like a host's event in the instance's meta queue. Numbers are written as decimal texts.
struct MetaEvent {
    std::string json;
};

// "Lifecycle" / "Host" or "Component" / "success" / "init", the configuration GUID as "entity.config" and the
// statistics as "entity.debug".
MetaEvent makeLifecycleInitEvent(SourceType sourceType, const std::string& configGuid,
                                 const debug::Statistics& statistics);
// As the init event, with the subtype "exit".
MetaEvent makeLifecycleExitEvent(SourceType sourceType, const std::string& configGuid,
                                 const debug::Statistics& statistics);
// "Corvane" / "SDK" / "heartbeat" / "app" with the statistics as "entity.debug".
MetaEvent makeHeartbeatEvent(const debug::Statistics& statistics);
// "Corvane" / "SDK" / "warn" / "size" for a purge: the reason as "event.error_code", the queue (or "log") as
// "event.error_type", what was dropped as "event.count" and the folder's bytes as "event.value".
MetaEvent makeDiskWarningEvent(const std::string& errorType, const std::string& errorCode, std::uint64_t count,
                               std::uint64_t value);
// "Corvane" / `subcategory` / "error" or "success" / "api" for a finished request: a failure's code as
// "event.error_code", and `text`, or the code's message when `text` is empty, as "event.error_desc".
MetaEvent makeResultEvent(const std::string& subcategory, const std::error_code& ec, const std::string& text);
// "Lifecycle" / "Host" or "Component" / `type` / `subtype` with `count`.
MetaEvent makeLifecycleEvent(SourceType sourceType, const std::string& type, const std::string& subtype,
                             std::uint64_t count);

}  // namespace corvane
