# The controller's start and start-up task run, and the program's single-instance guard
# and crash handler.
set(STARTUP_TEST_ENV
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
    "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
pelto_test(test_startuprun SOURCES startuprun.cpp LINKS pelto_controller ENV ${STARTUP_TEST_ENV})
pelto_test(test_startupmain SOURCES startupmain.cpp LINKS pelto_main Qt5::Network)
