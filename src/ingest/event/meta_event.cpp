#include "ingest/event/meta_event.h"

#include "ingest/event/payload_writer.h"

namespace corvane {

namespace {

constexpr const char* kLibraryWorkflow = "Corvane";
constexpr const char* kLifecycleWorkflow = "Lifecycle";

std::string sourceTypeWord(SourceType sourceType) {
    return sourceType == SourceType::host ? "Host" : "Component";
}

MetaEvent makeLifecycleStateEvent(SourceType sourceType, const std::string& subtype, const std::string& configGuid,
                                  const debug::Statistics& statistics) {
    MetaEvent event;
    PayloadWriter(event.json, false)
        .eventWorkflow(kLifecycleWorkflow)
        .eventSubcategory(sourceTypeWord(sourceType))
        .eventType("success")
        .eventSubtype(subtype)
        .entityConfig({{"guid", configGuid}})
        .entityDebug(statistics)
        .write();
    return event;
}

}  // namespace

MetaEvent makeLifecycleInitEvent(SourceType sourceType, const std::string& configGuid,
                                 const debug::Statistics& statistics) {
    return makeLifecycleStateEvent(sourceType, "init", configGuid, statistics);
}

MetaEvent makeLifecycleExitEvent(SourceType sourceType, const std::string& configGuid,
                                 const debug::Statistics& statistics) {
    return makeLifecycleStateEvent(sourceType, "exit", configGuid, statistics);
}

MetaEvent makeHeartbeatEvent(const debug::Statistics& statistics) {
    MetaEvent event;
    PayloadWriter(event.json, false)
        .eventWorkflow(kLibraryWorkflow)
        .eventSubcategory("SDK")
        .eventType("heartbeat")
        .eventSubtype("app")
        .entityDebug(statistics)
        .write();
    return event;
}

MetaEvent makeDiskWarningEvent(const std::string& errorType, const std::string& errorCode, std::uint64_t count,
                               std::uint64_t value) {
    MetaEvent event;
    PayloadWriter(event.json, false)
        .eventWorkflow(kLibraryWorkflow)
        .eventSubcategory("SDK")
        .eventType("warn")
        .eventSubtype("size")
        .eventErrorCode(errorCode)
        .eventErrorType(errorType)
        .eventErrorDesc("disk")
        .eventCount(std::to_string(count))
        .eventValue(std::to_string(value))
        .write();
    return event;
}

MetaEvent makeResultEvent(const std::string& subcategory, const std::error_code& ec, const std::string& text) {
    const bool failed = ec.value() != 0;
    MetaEvent event;
    PayloadWriter(event.json, false)
        .eventWorkflow(kLibraryWorkflow)
        .eventSubcategory(subcategory)
        .eventType(failed ? "error" : "success")
        .eventSubtype("api")
        .eventErrorCode(failed ? std::to_string(ec.value()) : std::string())
        .eventErrorDesc(text.empty() ? ec.message() : text)
        .write();
    return event;
}

MetaEvent makeLifecycleEvent(SourceType sourceType, const std::string& type, const std::string& subtype,
                             std::uint64_t count) {
    MetaEvent event;
    PayloadWriter(event.json, false)
        .eventWorkflow(kLifecycleWorkflow)
        .eventSubcategory(sourceTypeWord(sourceType))
        .eventType(type)
        .eventSubtype(subtype)
        .eventCount(std::to_string(count))
        .write();
    return event;
}

}  // namespace corvane
