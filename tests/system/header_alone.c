/* The public header on its own, as a C99 host includes it. */
#include "corvane/corvane.h"

static void onLog(int level, const char* module, const char* line) {
    (void)level;
    (void)module;
    (void)line;
}

static void onError(int code) {
    (void)code;
}

static void onCompletion(corvane_IngestInstance* instance, int code, void* context) {
    (void)instance;
    (void)code;
    (void)context;
}

int headerAloneInC(void) {
    corvane_LogCallback log = onLog;
    corvane_ingest_ErrorCallback error = onError;
    corvane_ingest_CompletionCallback completion = onCompletion;
    corvane_IngestInstance* instance = 0;
    (void)log;
    (void)error;
    (void)completion;
    (void)instance;
    return CORVANE_ERROR_OPT_OUT + CORVANE_CONFIG_FLUSH_ON_STOP_ENABLED + CORVANE_LOG_TRACE + CORVANE_CONSENT_FALSE +
           CORVANE_SOURCE_CATEGORY_UNKNOWN + CORVANE_ENVIRONMENT_STAGE + CORVANE_SOURCE_TYPE_COMPONENT +
           CORVANE_HTTP_ERROR_OFFLINE;
}
