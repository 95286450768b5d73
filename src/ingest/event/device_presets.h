#pragma once

#include <string>

#include "ingest/event/payload_writer.h"

// The fragments of a payload that come from the machine and the moment. Each fact enters only when the platform
// gives it; all may be called from any thread.
namespace corvane {

// The version that every event carries in "entity.datasdk".
inline constexpr const char* kSdkVersion = "1.36.0+20230314";

// "entity.datasdk", "event.device_guid", "source.device", "source.platform", "source.os_version".
std::string makeBasePreset();

// {"event.user_agent": the browser user agent}, or {} when the platform cannot give it.
std::string makeUserAgentPreset();

// {"user_agent": the browser user agent}, or empty.
StringMap collectEnvUserAgent();

// The members of "entity.device": processor, cores, speed, machine id, screen, disk, network adapter, memory,
// pen and touch.
StringMap collectDeviceInfo();

// The members of "entity.source": "device", "platform", "os_version".
StringMap collectSourceInfo();

// The members of "entity.env" for an event composed at `now` (its local time text): "dts_end" (that text),
// "language" (the user's locale) and "offline" ("true" while the process-wide online flag is false).
StringMap collectEnvInfo(const std::string& now);

}  // namespace corvane
