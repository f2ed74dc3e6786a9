# The remote archive's pictures with the controller in process against the local service:
# the start-up's purge of an older cache, and thumbnails and originals in the main window. No real bus is used.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_imagebrowser SOURCES imagebrowser.cpp
        LINKS pelto_controller pelto_guimain Qt5::Widgets Qt5::Network TIMEOUT 240 SCREENSHOTS
        ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
            "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
    target_include_directories(test_imagebrowser PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
        ${PROJECT_SOURCE_DIR}/tests/gui/main)
endif()
