# The project's own code is built with every warning; third-party headers come in as system includes. Warnings
# are errors where the project's own presets and CI ask for it, never in a product's or a packager's build of the
# library, whose compiler may know warnings that ours do not.
option(CORVANE_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's own code as errors" OFF)
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
                                                  $<$<BOOL:${CORVANE_WARNINGS_AS_ERRORS}>:-Werror>)

set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(CORVANE_SANITIZE)
    add_compile_options(-fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${CORVANE_SANITIZE})
endif()
if(CORVANE_SANITIZE MATCHES "thread")
    # The thread sanitizer of GCC 12 can misjudge the size of a thread-local block that a loaded library's code
    # reaches through __tls_get_addr, and dies clearing shadow for it. The library's few thread-local variables go
    # to static TLS instead, which a loaded library may use for so little.
    add_compile_options(-ftls-model=initial-exec)
endif()
