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

# Deletes, moves and new folders both ways between one device and the local service over TLS.
if(COMMAND pelto_localservice_test AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/changeservice.cpp)
    pelto_localservice_test(test_changeservice SOURCES changeservice.cpp servicedevice.h
        ${PROJECT_SOURCE_DIR}/tests/sync/engine/synccontrollerfixture.h
        LINKS pelto_syncengine pelto_syncevents pelto_upload Qt5::Network Qt5::Sql TIMEOUT 600)
    target_include_directories(test_changeservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
        ${PROJECT_SOURCE_DIR}/tests/sync/engine ${CMAKE_CURRENT_SOURCE_DIR})
endif()
