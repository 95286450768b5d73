/*
 * Gathers the addresses of the library's HTTP exports, through which the tests' FakeHost is
 * connected to the library.
 */
#include "fake_host.h"

namespace corvane::test {

// Values are matched by position, so their order must follow HostEntryPoints; swapping two of the
// same signature would still compile.
HostEntryPoints libraryEntryPoints() {
    return {
        &corvane_http_setNewSessionCallback,  &corvane_http_setDeleteSessionCallback,
        &corvane_http_setSendRequestCallback, &corvane_http_setCancelRequestCallback,
        &corvane_http_onRequestHeaders,       &corvane_http_onRequestBodyLength,
        &corvane_http_onRequestBody,          &corvane_http_onResponseStatus,
        &corvane_http_onResponseHeaders,      &corvane_http_onResponseBody,
        &corvane_http_onCompletion,
    };
}

}  // namespace corvane::test
