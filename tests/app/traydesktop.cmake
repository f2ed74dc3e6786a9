# The tray of a started program against the local service, on a desktop of its own (an X
# server and a session bus, where the test plays the tray host). No system bus is used.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_traydesktop SOURCES traydesktop.cpp
        LINKS pelto_controller Qt5::Widgets Qt5::Network Qt5::DBus TIMEOUT 240 DESKTOP
        ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus")
    target_include_directories(test_traydesktop PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
