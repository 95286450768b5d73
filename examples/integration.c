/* Analytics in a host written in C: install the HTTP layer, configure, start, record an event, stop.
 *
 * The four HTTP callbacks belong to the host's own HTTP stack (docs/hosting.md describes them, and
 * examples/curl_http_client.cpp is one over libcurl); here they are only declared. */
#include <corvane/corvane.h>
#include <stdio.h>

uint64_t app_http_new_session(void);
void app_http_delete_session(uint64_t session);
int app_http_send_request(uint64_t session, uint32_t verb, const char* url, uint32_t mode, void* context,
                          uint32_t* request_id);
int app_http_cancel_request(uint64_t session, uint32_t request_id);

/* The application's ingest configuration: its settings and its stored events are kept under this name. */
#define APP_CONFIG "5f0c7d2e-8a41-4b6e-9d3f-1e2a7c9b4d60"

/* Errors that no call returns, such as a failed fetch of the user's identity. */
static void on_ingest_error(int code) {
    fprintf(stderr, "analytics: error %d\n", code);
}

int app_analytics_start(const char* api_key, corvane_IngestInstance** instance) {
    int rc;
    corvane_http_setNewSessionCallback(app_http_new_session);
    corvane_http_setDeleteSessionCallback(app_http_delete_session);
    corvane_http_setSendRequestCallback(app_http_send_request);
    corvane_http_setCancelRequestCallback(app_http_cancel_request);

    rc = corvane_setIngestConfig(APP_CONFIG, CORVANE_ENVIRONMENT_PROD, "photo-editor", api_key,
                                 CORVANE_SOURCE_TYPE_HOST, CORVANE_SOURCE_CATEGORY_DESKTOP, CORVANE_CONSENT_DEFAULT);
    if (rc == CORVANE_ERROR_NONE) rc = corvane_init();
    if (rc == CORVANE_ERROR_NONE)
        rc = corvane_ingest_start(APP_CONFIG, "{\"app.version\":\"2.4.1\"}", on_ingest_error, instance);
    /* Until now events are only stored; from here on they are also sent while the network is up. */
    if (rc == CORVANE_ERROR_NONE) rc = corvane_online();
    return rc;
}

/* Batched: the event is on disk when this returns 0, and goes out with the next batch. */
int app_analytics_export_clicked(corvane_IngestInstance* instance) {
    return corvane_ingest_submitAnonEvent(instance,
                                          "{\"event.workflow\":\"Export\",\"event.subcategory\":\"Photo Editor\","
                                          "\"event.type\":\"click\",\"event.subtype\":\"export-jpeg\"}",
                                          1);
}

/* What has not been sent stays on disk for the next start. */
int app_analytics_stop(corvane_IngestInstance* instance) {
    return corvane_ingest_stop(instance);
}
