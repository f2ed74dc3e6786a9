# The sync events and their queue on a real sync folder and database, with a scripted
# request client and a fake uploader on threads of their own.
foreach(name eventqueue eventbase uploadevent localmoveevent downloadevent filecopy listingevents)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
        pelto_test(test_${name} SOURCES ${name}.cpp eventfixture.h recordingevents.h
            LINKS pelto_syncengine pelto_syncevents)
        target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
            ${PROJECT_SOURCE_DIR}/tests/sync/engine)
    endif()
endforeach()

# One device of the sync folder with its real parts against the local service over TLS.
if(COMMAND pelto_localservice_test AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/syncservice.cpp)
    pelto_localservice_test(test_syncservice SOURCES syncservice.cpp servicedevice.h
        ${PROJECT_SOURCE_DIR}/tests/sync/engine/synccontrollerfixture.h
        LINKS pelto_syncengine pelto_syncevents pelto_upload Qt5::Network Qt5::Sql TIMEOUT 600)
    target_include_directories(test_syncservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
        ${PROJECT_SOURCE_DIR}/tests/sync/engine ${CMAKE_CURRENT_SOURCE_DIR})
endif()
