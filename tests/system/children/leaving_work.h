#pragma once

// What the leaving hosts do with the library before they leave it: a busy session that they walk away from, and
// the delivery of what it left behind. They reach the library through a table of its exports, filled from the
// linked library or from one that a host loaded itself.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "corvane/corvane.h"
#include "fake_host.h"

namespace corvane::test {

// The exports that the leaving hosts call.
struct HostLibrary {
    decltype(&corvane_init) init = nullptr;
    decltype(&corvane_setLogCallback) setLogCallback = nullptr;
    decltype(&corvane_setLogLevel) setLogLevel = nullptr;
    decltype(&corvane_setConfig) setConfig = nullptr;
    decltype(&corvane_setIngestConfig) setIngestConfig = nullptr;
    decltype(&corvane_setAccessToken) setAccessToken = nullptr;
    decltype(&corvane_online) online = nullptr;
    decltype(&corvane_ingest_start) start = nullptr;
    decltype(&corvane_ingest_stop) stop = nullptr;
    decltype(&corvane_ingest_stop_v2) stopAsync = nullptr;
    decltype(&corvane_ingest_flush) flush = nullptr;
    decltype(&corvane_ingest_submitEvent) submitEvent = nullptr;
    HostEntryPoints http{};
};

// Writes one line to standard output and flushes it.
void say(const std::string& line);

struct WorkPlan {
    std::uint64_t seed = 0;
    bool flushOnStop = false;
    std::vector<std::string> guids;
    // The number of the first event.
    long long firstNumber = 0;
};

// While the library is marked gone, a call of the host's log, error or completion callbacks prints "late ...".
void markLibraryGone(bool gone);

// Configures the configurations of the plan, starts an instance for each and goes online; submits numbered
// events from several threads while the host answers each request with a failure, late or never (no post is
// accepted, so every stored event is still to be delivered); then arms what is left to arm (a flush, a stop, a
// post that the host holds) and returns. The host's threads may still be serving then. Prints "accepted N..." for the
// events stored with the batch flag and "failed ..." for what went wrong before leaving. Returns the number after the
// last event.
long long runBusySession(const HostLibrary& library, FakeHost& host, const WorkPlan& plan);

// Goes online against a host that accepts every request, starts an instance for each configuration and waits
// until each has sent everything that earlier processes left; prints "n N" for each event number that arrived.
int deliverLeftovers(const HostLibrary& library, const std::vector<std::string>& guids);

}  // namespace corvane::test
