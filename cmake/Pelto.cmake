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

# pelto_test(NAME SOURCES... LINKS ... [FIXTURES ...] [LABELS ...] [SCREENSHOTS] [DESKTOP]): one Qt
# Test binary registered with CTest; every test runs on the offscreen platform with a private HOME, and
# with the event dispatchers of the program (Qt's own on every thread but the GUI thread).
# SCREENSHOTS links the screenshot helper and registers the binary a second time, as
# NAME_scale2, at twice the scale, so that every window's pictures exist at 100 % and 200 %.
# DESKTOP runs it on a desktop of its own instead (tests/common/run-on-desktop.sh: a private X
# server and a private session bus), where the test can play the tray host.
function(pelto_test name)
    cmake_parse_arguments(ARG "SCREENSHOTS;DESKTOP" "TIMEOUT" "SOURCES;LINKS;FIXTURES;LABELS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LINKS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
    set(runs ${name})
    set_property(GLOBAL APPEND PROPERTY PELTO_TEST_TARGETS ${name})
    if(ARG_SCREENSHOTS)
        target_link_libraries(${name} PRIVATE pelto_screenshot)
        list(APPEND runs ${name}_scale2)
    endif()
    foreach(run ${runs})
        if(ARG_DESKTOP)
            add_test(NAME ${run} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/common/run-on-desktop.sh $<TARGET_FILE:${name}>)
            set(platform "QT_QPA_PLATFORM=xcb")
        else()
            add_test(NAME ${run} COMMAND ${name})
            set(platform "QT_QPA_PLATFORM=offscreen")
        endif()
        set(env ${platform} "QT_NO_THREADED_GLIB=1" "PELTO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp/${run}"
            "PELTO_TEST_NAME=${run}" ${PELTO_SANITIZER_ENV} ${ARG_ENV})
        if(NOT run STREQUAL name)
            list(APPEND env "QT_SCALE_FACTOR=2")
        endif()
        set_tests_properties(${run} PROPERTIES ENVIRONMENT "${env}")
        if(ARG_TIMEOUT)
            set_tests_properties(${run} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
        else()
            set_tests_properties(${run} PROPERTIES TIMEOUT 120)
        endif()
        if(ARG_FIXTURES)
            set_tests_properties(${run} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}")
        endif()
        if(ARG_LABELS)
            set_tests_properties(${run} PROPERTIES LABELS "${ARG_LABELS}")
        endif()
    endforeach()
endfunction()

# pelto_translations(OUT NAME <resource> SOURCE_DIR <dir> STEM <stem> LANGUAGES <code>... [ALIAS_CODE]):
# compiles each <dir>/<stem>_<code>.ts with lrelease into one resource under the prefix "/lang",
# reached as ":/lang/<stem>_<code>.qm", or as ":/lang/<code>" with ALIAS_CODE. OUT receives the
# generated source to compile in; from a static library, Q_INIT_RESOURCE(<resource>) keeps it.
function(pelto_translations out)
    cmake_parse_arguments(ARG "ALIAS_CODE" "NAME;SOURCE_DIR;STEM" "LANGUAGES" ${ARGN})
    find_program(PELTO_LRELEASE lrelease HINTS /usr/lib/qt5/bin REQUIRED)
    set(lang_dir "${CMAKE_CURRENT_BINARY_DIR}/lang")
    set(lang_qrc "${lang_dir}/${ARG_NAME}.qrc")
    set(qrc_text "<RCC>\n  <qresource prefix=\"/lang\">\n")
    set(qm_files "")
    foreach(code ${ARG_LANGUAGES})
        set(ts "${ARG_SOURCE_DIR}/${ARG_STEM}_${code}.ts")
        set(qm "${lang_dir}/${ARG_STEM}_${code}.qm")
        add_custom_command(OUTPUT "${qm}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${lang_dir}"
            COMMAND ${PELTO_LRELEASE} -silent "${ts}" -qm "${qm}"
            DEPENDS "${ts}" VERBATIM)
        list(APPEND qm_files "${qm}")
        if(ARG_ALIAS_CODE)
            string(APPEND qrc_text "    <file alias=\"${code}\">${ARG_STEM}_${code}.qm</file>\n")
        else()
            string(APPEND qrc_text "    <file>${ARG_STEM}_${code}.qm</file>\n")
        endif()
    endforeach()
    string(APPEND qrc_text "  </qresource>\n</RCC>\n")
    file(MAKE_DIRECTORY "${lang_dir}")
    file(GENERATE OUTPUT "${lang_qrc}" CONTENT "${qrc_text}")
    set(lang_cpp "${lang_dir}/qrc_${ARG_NAME}.cpp")
    add_custom_command(OUTPUT "${lang_cpp}"
        COMMAND Qt5::rcc --name ${ARG_NAME} -o "${lang_cpp}" "${lang_qrc}"
        DEPENDS ${qm_files} "${lang_qrc}" VERBATIM)
    set_source_files_properties("${lang_cpp}" PROPERTIES SKIP_AUTOGEN ON GENERATED ON)
    set(${out} "${lang_cpp}" PARENT_SCOPE)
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
