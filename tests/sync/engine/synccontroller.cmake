# The sync controller with fakes for the notification manager, request client and folder
# watcher and recording events (tests/sync/events/recordingevents.h): initialisation and
# start, remote and local dispatch, event completion, and the commands (the Explorer link
# played by the python link peer).
set(PELTO_PYTHON3 "/usr/bin/python3" CACHE FILEPATH "Debian's python3, with aiohttp and websockets")
foreach(name synccontroller syncdispatch synccommands)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
        pelto_test(test_${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
            ${CMAKE_CURRENT_LIST_DIR}/synccontrollerfixture.h
            LINKS pelto_syncengine pelto_syncevents Qt5::Sql TIMEOUT 240)
        target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common
            ${PROJECT_SOURCE_DIR}/tests/client ${PROJECT_SOURCE_DIR}/tests/sync/events)
        target_compile_definitions(test_${name} PRIVATE
            PELTO_PYTHON3="${PELTO_PYTHON3}"
            LINK_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/shellext/linkpeer.py")
    endif()
endforeach()

# The same with its real parts against the local service.
if(COMMAND pelto_localservice_test AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/synccontrollerservice.cpp)
    pelto_localservice_test(test_synccontrollerservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/synccontrollerservice.cpp
        ${CMAKE_CURRENT_LIST_DIR}/synccontrollerfixture.h
        LINKS pelto_syncengine pelto_syncevents Qt5::Network Qt5::Sql TIMEOUT 300)
    target_include_directories(test_synccontrollerservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/common
        ${PROJECT_SOURCE_DIR}/tests/client ${PROJECT_SOURCE_DIR}/tests/sync/events)
endif()
