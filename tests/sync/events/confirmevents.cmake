# The full and the quick confirmation and the conflicted file event on a real sync folder and
# database with the scripted request client; a home of their own, whose data folder asks for
# the verbose lines the tests read.
foreach(name confirmevents conflictedfile)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
        pelto_test(test_${name} SOURCES ${name}.cpp eventfixture.h recordingevents.h confirmfixture.h
            LINKS pelto_syncengine pelto_syncevents
            ENV "HOME=${CMAKE_BINARY_DIR}/testtmp/test_${name}/home" "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/testtmp/test_${name}/home/.local/share"
                "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/testtmp/test_${name}/home/.config")
        target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
            ${PROJECT_SOURCE_DIR}/tests/sync/engine)
    endif()
endforeach()
