# Built-in values that a shipping product sets for itself.
set(CORVANE_PLATFORM linux)
if(WIN32)
    set(CORVANE_PLATFORM windows)
endif()
