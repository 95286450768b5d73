// The public header on its own, as a C++ host includes it.
#include "corvane/corvane.h"

int headerAloneInCpp() {
    corvane_LogCallback log = [](int, const char*, const char*) {};
    corvane_ingest_CompletionCallback completion = [](corvane_IngestInstance*, int, void*) {};
    int (*start)(const char*, const char*, corvane_ingest_ErrorCallback, corvane_IngestInstance**) =
        &corvane_ingest_start;
    (void)log;
    (void)completion;
    (void)start;
    const int codes[] = {CORVANE_ERROR_OPT_OUT, CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED, CORVANE_HTTP_ERROR_OFFLINE};
    return codes[0];
}
