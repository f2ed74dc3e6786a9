# The delete, remote move, new-folder and checksum events on a real sync folder and database,
# with the scripted request client of eventfixture.h.
foreach(name deleteevents remotemoveevent folderevents checksumevent)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
        pelto_test(test_${name} SOURCES ${name}.cpp eventfixture.h recordingevents.h
            LINKS pelto_syncengine pelto_syncevents)
        target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
            ${PROJECT_SOURCE_DIR}/tests/sync/engine)
    endif()
endforeach()
