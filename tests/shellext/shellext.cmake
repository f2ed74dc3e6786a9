# Tests of the shell extension's link worker and the parts it stands on. The worker's tests
# run tests/shellext/linkpeer.py (standard library only) with Debian's python3 as the main
# program's end of the link.
set(PELTO_PYTHON3 "/usr/bin/python3" CACHE FILEPATH "Debian's python3, with aiohttp and websockets")

function(shellext_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    pelto_test(${name} SOURCES ${ARG_SOURCES} shellexttestsupport.h LINKS pelto_shellext LABELS shellext)
    target_compile_definitions(${name} PRIVATE
        PELTO_PYTHON3="${PELTO_PYTHON3}"
        LINK_PEER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/linkpeer.py")
endfunction()

shellext_test(test_shellext_worker SOURCES linkworkertest.cpp)
shellext_test(test_shellext_records SOURCES recordstest.cpp)
shellext_test(test_shellext_state SOURCES statetest.cpp)
shellext_test(test_shellext_log SOURCES logtest.cpp)
shellext_test(test_shellext_com SOURCES comtest.cpp)
find_program(PELTO_LCONVERT lconvert HINTS /usr/lib/qt5/bin REQUIRED)
target_compile_definitions(test_shellext_com PRIVATE
    PELTO_LCONVERT="${PELTO_LCONVERT}" SHELLEXT_LANG_DIR="${PROJECT_BINARY_DIR}/shellext/lang")
# The host program and the deliverable library, run as a child process.
shellext_test(test_shellext_host SOURCES hosttest.cpp)
target_link_libraries(test_shellext_host PRIVATE pelto_shellcom)
target_compile_definitions(test_shellext_host PRIVATE
    SHELLHOST_PROGRAM="$<TARGET_FILE:pelto-shellhost>"
    SHELLEXT_LIBRARY="$<TARGET_FILE:PeltoShellExt>"
    PELTO_CMAKE_COMMAND="${CMAKE_COMMAND}"
    PELTO_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(test_shellext_host pelto-shellhost PeltoShellExt)
