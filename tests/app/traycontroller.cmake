# The tray of a started controller against the local service, in process: the website entry
# after a password change on the service (the real re-login dialog), and a paused start's
# pop-up. No real bus is used.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_traycontroller SOURCES traycontroller.cpp
        LINKS pelto_controller Qt5::Widgets Qt5::Network TIMEOUT 240
        ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
            "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
    target_include_directories(test_traycontroller PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
