find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

if(WIN32)
    # The cross toolchain must not see the host's /usr/include; only these two header trees are shared.
    set(CORVANE_DEPS_INCLUDE ${CMAKE_BINARY_DIR}/deps-include)
    file(MAKE_DIRECTORY ${CORVANE_DEPS_INCLUDE})
    foreach(header_tree boost rapidjson)
        if(NOT EXISTS ${CORVANE_DEPS_INCLUDE}/${header_tree})
            file(CREATE_LINK ${CORVANE_HOST_INCLUDE_DIR}/${header_tree} ${CORVANE_DEPS_INCLUDE}/${header_tree} SYMBOLIC)
        endif()
    endforeach()
    add_library(corvane_header_deps INTERFACE)
    target_include_directories(corvane_header_deps SYSTEM INTERFACE ${CORVANE_DEPS_INCLUDE})
else()
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
    find_package(RapidJSON REQUIRED)
    find_package(Boost 1.81 REQUIRED)
    add_library(corvane_header_deps INTERFACE)
    target_link_libraries(corvane_header_deps INTERFACE Boost::headers)
    target_include_directories(corvane_header_deps SYSTEM INTERFACE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
endif()
# The regex library is used with the rest of Boost's configuration, which gives it its thread support: patterns are
# built on several threads at once, through caches it keeps for the whole process (core/utils/regex.h checks it).
# Its matcher keeps no cache of memory blocks: that cache is a static made at the first match, after the Session,
# so it would be destroyed before the Session while the instances still stop and match events.
target_compile_definitions(corvane_header_deps INTERFACE
    RAPIDJSON_HAS_STDSTRING=1
    BOOST_REGEX_MAX_CACHE_BLOCKS=0
    BOOST_ALL_NO_LIB=1)
