// A host linked with the library, which talks to its test through its arguments, one line of standard output per
// fact (flushed at once) and its exit code.
//
//   leaving_host return SEED FLUSH_ON_STOP GUID...
//       Runs a busy session over the configurations (see runBusySession), with "reserved.event.flushOnStopEnabled"
//       set when FLUSH_ON_STOP is 1, prints "leaving" and returns from main while the instances run, their timers
//       are armed and the host holds requests unanswered.
//   leaving_host deliver GUID...
//       Sends what earlier processes left in the configurations, printing "n N" for each event that arrived.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "leaving_work.h"

namespace {

using namespace corvane::test;

HostLibrary linkedLibrary() {
    HostLibrary library;
    library.init = &corvane_init;
    library.setLogCallback = &corvane_setLogCallback;
    library.setLogLevel = &corvane_setLogLevel;
    library.setConfig = &corvane_setConfig;
    library.setIngestConfig = &corvane_setIngestConfig;
    library.setAccessToken = &corvane_setAccessToken;
    library.online = &corvane_online;
    library.start = &corvane_ingest_start;
    library.stop = &corvane_ingest_stop;
    library.stopAsync = &corvane_ingest_stop_v2;
    library.flush = &corvane_ingest_flush;
    library.submitEvent = &corvane_ingest_submitEvent;
    library.http = libraryEntryPoints();
    return library;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        if (arguments.size() >= 4 && arguments[0] == "return") {
            const HostLibrary library = linkedLibrary();
            WorkPlan plan;
            plan.seed = std::stoull(arguments[1]);
            plan.flushOnStop = arguments[2] == "1";
            plan.guids.assign(arguments.begin() + 3, arguments.end());
            // Still installed while the process ends, when the library may still call it.
            static FakeHost* const host = new FakeHost(library.http);
            runBusySession(library, *host, plan);
            // Its own threads are done.
            host->join();
            say("leaving");
            return 0;
        }
        if (arguments.size() >= 2 && arguments[0] == "deliver") {
            return deliverLeftovers(linkedLibrary(), {arguments.begin() + 1, arguments.end()});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "leaving_host: %s\n", e.what());
        return 3;
    }
    std::fprintf(stderr, "usage: leaving_host return SEED FLUSH_ON_STOP GUID... | leaving_host deliver GUID...\n");
    return 2;
}
