# The Settings page and the About window of a started controller against the local service,
# in process: the tray's About entry, the window finding and installing a published (signed)
# update with a fake launcher; the Settings page's writes that the controller follows. No
# real bus is used.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_settingsaboutcontroller SOURCES settingsaboutcontroller.cpp
        LINKS pelto_controller Qt5::Widgets Qt5::Network TIMEOUT 240
        ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
            "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
    target_include_directories(test_settingsaboutcontroller PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
    set_property(TARGET test_settingsaboutcontroller PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/gui/main)
    target_compile_definitions(test_settingsaboutcontroller PRIVATE
        PELTO_UPDATE_SIGNING_KEY="${PELTO_UPDATE_SIGNING_KEY_FILE}")
endif()
