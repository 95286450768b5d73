# Warnings are errors in the project's own code; third-party headers come in as system includes.
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)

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
