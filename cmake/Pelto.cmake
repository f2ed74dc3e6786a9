# Helpers shared by every target of the tree.

# Qt's common headers, precompiled once for every library of the tree instead of once per
# library: made per target, they took a fifth of a cold build.
file(WRITE "${CMAKE_BINARY_DIR}/pelto_pch.cpp" "")
add_library(pelto_pch STATIC "${CMAKE_BINARY_DIR}/pelto_pch.cpp")
set_target_properties(pelto_pch PROPERTIES UNITY_BUILD OFF)
target_link_libraries(pelto_pch PUBLIC Qt5::Core)
target_precompile_headers(pelto_pch PRIVATE <QtCore/QtCore>)

# pelto_library(NAME SOURCES... [SHARED] LINKS ...): one library per source folder,
# on the shared precompiled Qt headers.
function(pelto_library name)
    cmake_parse_arguments(ARG "SHARED" "" "SOURCES;LINKS" ${ARGN})
    if(ARG_SHARED)
        add_library(${name} SHARED ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
    target_precompile_headers(${name} REUSE_FROM pelto_pch)
    # Sources come from globs: when the list changes, moc must scan again, or a header added
    # since the last build would never be processed.
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.txt")
    set(old_list "")
    if(EXISTS "${list_file}")
        file(READ "${list_file}" old_list)
    endif()
    if(NOT old_list STREQUAL "${ARG_SOURCES}")
        file(WRITE "${list_file}" "${ARG_SOURCES}")
        file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp")
    endif()
endfunction()

# pelto_test(NAME SOURCES... LINKS ... [FIXTURES ...] [LABELS ...]): one Qt Test binary
# registered with CTest; every test runs on the offscreen platform with a private HOME, and
# with the event dispatchers of the program (Qt's own on every thread but the GUI thread).
function(pelto_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;FIXTURES;LABELS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LINKS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
    add_test(NAME ${name} COMMAND ${name})
    set_property(GLOBAL APPEND PROPERTY PELTO_TEST_TARGETS ${name})
    set(env "QT_QPA_PLATFORM=offscreen" "QT_NO_THREADED_GLIB=1" "PELTO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp/${name}"
        ${PELTO_SANITIZER_ENV} ${ARG_ENV})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    if(ARG_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    else()
        set_tests_properties(${name} PROPERTIES TIMEOUT 120)
    endif()
    if(ARG_FIXTURES)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}")
    endif()
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# pelto_python_test(NAME MODULE): a Python unittest module of this source folder run against
# the local service over TLS, with the local service's test helpers on the path. Python alone,
# nothing of ours for the sanitizers to watch: the sanitized build leaves it out.
function(pelto_python_test name module)
    if(PELTO_SANITIZE)
        return()
    endif()
    add_test(NAME ${name}
             COMMAND ${PELTO_PYTHON} -B -m unittest -v ${module}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES
        LABELS localservice
        TIMEOUT 300
        ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/localservice;PELTO_LOCALSERVICE_SCRIPT=${PELTO_LOCALSERVICE_SCRIPT};PELTO_DEV_CA_CERT=${PELTO_DEV_CA_CERT};PELTO_DEV_SERVER_CERT=${PELTO_DEV_SERVER_CERT};PELTO_DEV_SERVER_KEY=${PELTO_DEV_SERVER_KEY};PELTO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp/${name}")
endfunction()
