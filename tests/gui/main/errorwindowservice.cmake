# The upload-error window against the local service with the engine components: a 507 of
# the service listed as a capacity error, and retried once the service has room.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_errorwindowservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/errorwindowservice.cpp
        LINKS pelto_controller Qt5::Sql Qt5::Widgets Qt5::Network TIMEOUT 240
        ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
            "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
    target_include_directories(test_errorwindowservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/backup/db
        ${PROJECT_SOURCE_DIR}/tests/client ${PROJECT_SOURCE_DIR}/tests/app ${PROJECT_SOURCE_DIR}/tests/upload
        ${PROJECT_SOURCE_DIR}/app)
endif()
