# The start-up run with the real start-up tasks against the local service, in process:
# a normal run, a locked account held until it is unlocked, and updates that cannot be
# installed. No real bus is used.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_startupservice SOURCES startupservice.cpp
        LINKS pelto_controller Qt5::Widgets Qt5::Network TIMEOUT 240
        ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
            "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
    target_include_directories(test_startupservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
    target_compile_definitions(test_startupservice PRIVATE PELTO_UPDATE_SIGNING_KEY="${PELTO_UPDATE_SIGNING_KEY_FILE}")
endif()
