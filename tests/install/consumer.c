/* Calls the installed library through its public header and nothing else. */
#include <corvane/corvane.h>
#include <stdio.h>

static uint64_t newSession(void) {
    return 1;
}

int main(void) {
    const int result = corvane_http_setNewSessionCallback(newSession);
    if (result != CORVANE_ERROR_NONE) {
        fprintf(stderr, "corvane_http_setNewSessionCallback returned %d\n", result);
        return 1;
    }
    puts("consumer: ok");
    return 0;
}
